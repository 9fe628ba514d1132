// The floor for any program that fetches the boards' pages: one libcurl easy handle fetches every address of a
// list in turn over one kept-alive connection and drops the bodies.
//
//   bare_fetch URL-FILE     one address a line; exits 1 at the first address that does not answer 2xx
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

std::size_t DropBody(char*, std::size_t size, std::size_t count, void*) { return size * count; }

template <typename T>
bool Set(CURL* easy, CURLoption option, T value) {
    const CURLcode result = curl_easy_setopt(easy, option, value);
    if (result != CURLE_OK) std::fprintf(stderr, "bare_fetch: %s\n", curl_easy_strerror(result));
    return result == CURLE_OK;
}

int FetchAll(std::ifstream& list) {
    const EasyHandle easy(curl_easy_init());
    char error[CURL_ERROR_SIZE] = "";
    // The cookie engine on, as karuvo-cli sends the board's session cookie back.
    if (!easy || !Set(easy.get(), CURLOPT_ERRORBUFFER, error) || !Set(easy.get(), CURLOPT_NOSIGNAL, 1L) ||
        !Set(easy.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) ||
        !Set(easy.get(), CURLOPT_COOKIEFILE, "") || !Set(easy.get(), CURLOPT_FAILONERROR, 1L) ||
        !Set(easy.get(), CURLOPT_WRITEFUNCTION, &DropBody)) {
        return 1;
    }
    int status = 0;
    for (std::string url; status == 0 && std::getline(list, url);) {
        if (url.empty()) continue;
        error[0] = '\0';
        if (!Set(easy.get(), CURLOPT_URL, url.c_str())) {
            status = 1;
        } else if (const CURLcode result = curl_easy_perform(easy.get()); result != CURLE_OK) {
            std::fprintf(stderr, "bare_fetch: %s: %s\n", url.c_str(),
                         error[0] != '\0' ? error : curl_easy_strerror(result));
            status = 1;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_fetch URL-FILE\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    if (!list) {
        std::fprintf(stderr, "bare_fetch: cannot read %s\n", argv[1]);
        return 2;
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
    const int status = FetchAll(list);
    curl_global_cleanup();
    return status;
}
