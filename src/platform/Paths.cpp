#include "platform/Paths.h"

#include <unistd.h>

#include <vector>

#include "base/Exception.h"

namespace karuvo {

std::string ExecutableDir() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) throw Exception("実行ファイルの場所を取得できません。");
        if (static_cast<std::size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(n));
            const std::size_t slash = path.rfind('/');
            if (slash == std::string::npos) throw Exception("実行ファイルの場所を取得できません。");
            return path.substr(0, slash + 1);
        }
        if (buffer.size() >= 1024 * 1024) throw Exception("実行ファイルの場所を取得できません。");
        buffer.resize(buffer.size() * 2);
    }
}

std::string ConfigFilePath() { return ExecutableDir() + "line_csv.ini"; }

}  // namespace karuvo
