// The Windows side of the responsiveness test, cross-built with mingw-w64 and run under Wine:
// what the desktop sees of a program's window while a silent unit holds an exchange.
//   vorl-win-probe ping PREFIX DURATION_MS INTERVAL_MS LIMIT_MS
//       sends WM_NULL (SendMessageTimeout, 1 s) to the visible top-level window whose title
//       begins with PREFIX, every INTERVAL_MS for DURATION_MS, and asks IsHungAppWindow each
//       time; exits 1 when a reply took over LIMIT_MS, none came, or the window was "hung".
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6 || std::strcmp(argv[1], "ping") != 0) {
        std::fprintf(stderr, "usage: vorl-win-probe ping PREFIX DURATION_MS INTERVAL_MS LIMIT_MS\n");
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
