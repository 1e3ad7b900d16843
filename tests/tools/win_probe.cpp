// The Windows side of the responsiveness test, cross-built with mingw-w64 and run under Wine:
// what the desktop sees of a program's window while a silent unit holds an exchange.
//   vorl-win-probe ping PREFIX DURATION_MS INTERVAL_MS LIMIT_MS
//       sends WM_NULL (SendMessageTimeout, 1 s) to the visible top-level window whose title
//       begins with PREFIX, every INTERVAL_MS for DURATION_MS, and asks IsHungAppWindow each
//       time; exits 1 when a reply took over LIMIT_MS, none came, or the window was "hung".
//   vorl-win-probe hold FILE
//       maps FILE as a DLL is loaded (without running it), says "held" and waits to be killed:
//       a program that is not VORL's, holding a file of the installation.
//   vorl-win-probe await PREFIX TEXT
//   vorl-win-probe press PREFIX TEXT
//       waits up to 60 s for a shown control whose text (without its & marks) holds TEXT, or,
//       to press it, is TEXT, in a shown window titled PREFIX...; press then clicks it
//       (BM_CLICK). An installer's wizard and its boxes are such controls.
//   vorl-win-probe pipe NAME
//       makes the named pipe \\.\pipe\NAME, one instance, connects to it itself so that it is
//       busy, says "made" and waits to be killed: a program that is not VORL's, holding a
//       recorder's pipe name first.
//   vorl-win-probe clipboard
//       prints the clipboard's text as UTF-8 (a Qt message box copies its texts on Ctrl+C).
// It waits up to 10 s for the window to appear. Titles are matched on ASCII prefixes only.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

struct Search
{
    std::wstring prefix;
    HWND found = nullptr;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    if (!IsWindowVisible(window))
        return TRUE;
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (std::wcsncmp(title, search->prefix.c_str(), search->prefix.size()) != 0)
        return TRUE;
    search->found = window;
    return FALSE;
}

HWND awaitWindow(const char* prefix)
{
    Search search;
    for (const char* c = prefix; *c; ++c)
        search.prefix.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (GetTickCount64() < deadline) {
        EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        Sleep(20);
    }
    return nullptr;
}

double nowMs()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int ping(HWND window, long duration, long interval, long limit)
{
    int sent = 0;
    int missed = 0;
    int late = 0;
    int hung = 0;
    double slowest = 0;
    const double end = nowMs() + static_cast<double>(duration);
    while (nowMs() < end && IsWindow(window)) {
        const double start = nowMs();
        DWORD_PTR result = 0;
        const LRESULT answered = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result);
        const double took = nowMs() - start;
        ++sent;
        if (!answered)
            ++missed;
        else if (took > static_cast<double>(limit))
            ++late;
        if (IsHungAppWindow(window))
            ++hung;
        if (took > slowest)
            slowest = took;
        const double next = start + static_cast<double>(interval);
        const double wait = next - nowMs();
        if (wait > 0)
            Sleep(static_cast<DWORD>(wait));
    }
    std::printf(
        "%d WM_NULL sent, the slowest answered in %.0f ms; %d unanswered within 1 s, %d over %ld ms, "
        "%d seen as hung\n",
        sent, slowest, missed, late, limit, hung);
    return sent > 0 && missed == 0 && late == 0 && hung == 0 ? 0 : 1;
}

struct Control
{
    std::wstring prefix;
    std::wstring text;
    bool whole = false;
    HWND found = nullptr;
};

std::wstring widen(const char* text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
    wide.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0));
    return wide;
}

BOOL CALLBACK matchControl(HWND control, LPARAM param)
{
    auto* search = reinterpret_cast<Control*>(param);
    if (!IsWindowVisible(control))
        return TRUE;
    wchar_t raw[512] = {};
    GetWindowTextW(control, raw, 512);
    std::wstring text;
    for (const wchar_t* c = raw; *c; ++c)
        if (*c != L'&')
            text.push_back(*c);
    const bool matches = search->whole ? text == search->text : text.find(search->text) != std::wstring::npos;
    if (matches && (!search->whole || IsWindowEnabled(control))) {
        search->found = control;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK matchControlWindow(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<Control*>(param);
    if (!IsWindowVisible(window))
        return TRUE;
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (std::wcsncmp(title, search->prefix.c_str(), search->prefix.size()) != 0)
        return TRUE;
    EnumChildWindows(window, matchControl, param);
    return search->found ? FALSE : TRUE;
}

int control(const char* prefix, const char* text, bool press)
{
    Control search;
    search.prefix = widen(prefix);
    search.text = widen(text);
    search.whole = press;
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (GetTickCount64() < deadline) {
        EnumWindows(matchControlWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            if (press)
                PostMessageW(search.found, BM_CLICK, 0, 0);
            return 0;
        }
        Sleep(50);
    }
    std::printf("no control \"%s\" in a window titled \"%s...\"\n", text, prefix);
    return 1;
}

/// Says word, that what it holds is held, and keeps it until killed.
int holdUntilKilled(const char* word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}

int hold(const char* file)
{
    if (!LoadLibraryExW(widen(file).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES)) {
        std::printf("cannot map %s: error %lu\n", file, GetLastError());
        return 1;
    }
    return holdUntilKilled("held");
}

int pipe(const char* name)
{
    const std::wstring path = L"\\\\.\\pipe\\" + widen(name);
    const HANDLE made
        = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (made == INVALID_HANDLE_VALUE
        || CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)
               == INVALID_HANDLE_VALUE) {
        std::printf("cannot make %s: error %lu\n", name, GetLastError());
        return 1;
    }
    return holdUntilKilled("made");
}

int clipboard()
{
    if (!OpenClipboard(nullptr))
        return 1;
    int result = 1;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
            std::string utf8(static_cast<std::size_t>(size), '\0');
            WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
            std::fputs(utf8.c_str(), stdout);
            GlobalUnlock(data);
            result = 0;
        }
    }
    CloseClipboard();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0)
        return hold(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "pipe") == 0)
        return pipe(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "clipboard") == 0)
        return clipboard();
    if (argc == 4 && (std::strcmp(argv[1], "await") == 0 || std::strcmp(argv[1], "press") == 0))
        return control(argv[2], argv[3], argv[1][0] == 'p');
    if (argc != 6 || std::strcmp(argv[1], "ping") != 0) {
        std::fprintf(
            stderr,
            "usage: vorl-win-probe ping PREFIX DURATION_MS INTERVAL_MS LIMIT_MS | hold FILE | pipe NAME | clipboard | "
            "await|press PREFIX TEXT\n");
        return 2;
    }
    HWND window = awaitWindow(argv[2]);
    if (!window) {
        std::printf("no visible window titled \"%s...\"\n", argv[2]);
        return 1;
    }
    const int result = ping(window, std::atol(argv[3]), std::atol(argv[4]), std::atol(argv[5]));
    std::fflush(stdout);
    return result;
}
