#include <string>
#include <string_view>

#include "boards/BoardReaders.h"
#include "net/HttpClient.h"
#include "net/HttpErrors.h"
#include "net/RetryPolicy.h"
#include "sys/File.h"

namespace karuvo {
namespace {

// The number becomes a file name inside the chosen folder, so it must not name anything else: no separator,
// no drive colon, no "." or "..", and no control byte that could smuggle a line end or a NUL into the path.
bool IsSafeIconNumber(std::string_view no) {
    if (no.empty() || no == "." || no == "..") return false;
    for (const char ch : no) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '/' || c == ':' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

bool IconSaved(const ExchangeBoardInput& input, const std::string& no) {
    if (!input.saveImg || !IsSafeIconNumber(no)) return true;
    FileStatus info;
    return StatPath(input.imgDir + no + ".jpg", info, false);
}

std::string SaveIconImage(const ExchangeBoardInput& input, const std::string& no, bool hasPhoto) {
    if (!input.saveImg || !hasPhoto || !IsSafeIconNumber(no)) return {};
    const std::string url = input.baseUrl + "img_bbs/" + no + ".jpg";
    const std::string target = input.imgDir + no + ".jpg";
    const RetryPolicy once(0);
    try {
        FetchWithRetries(input.retry != nullptr ? *input.retry : once, input.pacer, input.whileWaiting,
                         input.retryReport, [&] { FetchUrlToFile(url, target, input.whileWaiting); });
        return target;
    } catch (const EFetchAbandoned&) {
        throw;
    } catch (const ERetryAfterTooLong&) {
        throw;
    } catch (...) {
        // a picture that could not be had is left out
    }
    return {};
}

}  // namespace karuvo
