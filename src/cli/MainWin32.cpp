#include <windows.h>

#include <atomic>
#include <cwchar>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/CliMain.h"
#include "platform/Paths.h"

namespace {

// The first Ctrl+C or Ctrl+Break stops the run at its next stop test; a second one ends the program, as SIGINT's
// reset handler does on Linux.
std::atomic<bool> g_cancelSent{false};

BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_cancelSent.exchange(true)) return FALSE;
    karuvo::RequestCliCancel();
    return TRUE;
}

std::string Utf8FromWide(const wchar_t* wide) {
    const int size = static_cast<int>(std::wcslen(wide));
    if (size == 0) return {};
    const int narrow = ::WideCharToMultiByte(CP_UTF8, 0, wide, size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(narrow), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, size, out.data(), narrow, nullptr, nullptr);
    return out;
}

// The length of the start of text that ends with a whole UTF-8 sequence: a character cut by a buffer's end waits
// for its other bytes.
std::size_t WholeSequences(const std::string& text) {
    std::size_t back = 0;
    while (back < text.size() && back < 3 && (static_cast<unsigned char>(text[text.size() - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back == text.size()) return text.size();
    const auto lead = static_cast<unsigned char>(text[text.size() - 1 - back]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return need > back + 1 ? text.size() - 1 - back : text.size();
}

// UTF-8 text to a standard handle: a console gets it as UTF-16 (WriteConsoleW), whatever its code page; a file or
// pipe gets the UTF-8 bytes.
class HandleBuffer : public std::streambuf {
public:
    explicit HandleBuffer(DWORD which) : m_handle(::GetStdHandle(which)) {
        DWORD mode = 0;
        m_console = m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(m_handle, &mode);
        // The live progress line clears its tail with an escape.
        if (m_console) ::SetConsoleMode(m_handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    ~HandleBuffer() override { sync(); }
    HandleBuffer(const HandleBuffer&) = delete;
    HandleBuffer& operator=(const HandleBuffer&) = delete;

    bool IsConsole() const { return m_console; }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : traits_type::eof();
        m_pending.push_back(traits_type::to_char_type(c));
        if (m_pending.size() >= kFlushAt && sync() != 0) return traits_type::eof();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize size) override {
        m_pending.append(text, static_cast<std::size_t>(size));
        if (m_pending.size() >= kFlushAt && sync() != 0) return 0;
        return size;
    }
    int sync() override {
        if (m_pending.empty()) return 0;
        if (!m_console) {
            const bool written = WriteBytes(m_pending);
            m_pending.clear();
            return written ? 0 : -1;
        }
        const std::size_t whole = WholeSequences(m_pending);
        const bool written = WriteConsole(std::string_view(m_pending).substr(0, whole));
        m_pending.erase(0, whole);
        return written ? 0 : -1;
    }

private:
    static constexpr std::size_t kFlushAt = 8192;

    bool WriteBytes(std::string_view bytes) {
        while (!bytes.empty()) {
            DWORD done = 0;
            if (!::WriteFile(m_handle, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) || done == 0)
                return false;
            bytes.remove_prefix(done);
        }
        return true;
    }

    bool WriteConsole(std::string_view utf8) {
        if (utf8.empty()) return true;
        const int size = static_cast<int>(utf8.size());
        const int wide = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
        std::wstring text(static_cast<std::size_t>(wide), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), wide);
        std::wstring_view rest(text);
        while (!rest.empty()) {
            DWORD done = 0;
            if (!::WriteConsoleW(m_handle, rest.data(), static_cast<DWORD>(rest.size()), &done, nullptr) || done == 0)
                return false;
            rest.remove_prefix(done);
        }
        return true;
    }

    HANDLE m_handle;
    bool m_console = false;
    std::string m_pending;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    ::SetConsoleCtrlHandler(OnControl, TRUE);

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(Utf8FromWide(argv[i]));
    HandleBuffer outBuffer(STD_OUTPUT_HANDLE);
    HandleBuffer errBuffer(STD_ERROR_HANDLE);
    std::ostream out(&outBuffer);
    std::ostream err(&errBuffer);
    // As std::cerr: each message is out as soon as it is written.
    err.setf(std::ios::unitbuf);
    karuvo::CliEnvironment env;
    env.iniPath = karuvo::ConfigFilePath();
    env.progressToTerminal = errBuffer.IsConsole();
    const int status = karuvo::RunCli(args, env, out, err);
    out.flush();
    return status;
}
