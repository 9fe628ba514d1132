#pragma once

#include <string>

#include "support/Files.h"

namespace karuvo::test {

// A file under tests/data/boards/ (pages and expected CSV files), by its path relative to that folder.
inline std::string BoardFixture(const std::string& relative) {
    return ReadBytes(std::string(KARUVO_TEST_DATA) + "/boards/" + relative);
}

}  // namespace karuvo::test
