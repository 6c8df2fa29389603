// zd-wmnull-probe WINDOW MILLISECONDS: sends the window (its handle as a decimal number) WM_NULL
// with SendMessageTimeout and a time-out of 1 s, the way Windows finds out whether a window
// hangs, every 100 ms for that long. Prints "ready" once it has found the window, and at the end
// "sent N answered M worst W ms". Exits 2 when there is no such window.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    const auto window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::strtoull(argv[1], nullptr, 10)));
    const ULONGLONG duration = std::strtoull(argv[2], nullptr, 10);
    if (!IsWindow(window))
        return 2;
    std::puts("ready");
    std::fflush(stdout);

    int sent = 0;
    int answered = 0;
    ULONGLONG worst = 0;
    const ULONGLONG start = GetTickCount64();
    while (GetTickCount64() - start < duration) {
        const ULONGLONG before = GetTickCount64();
        DWORD_PTR result = 0;
        ++sent;
        if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result) != 0)
            ++answered;
        worst = std::max(worst, GetTickCount64() - before);
        Sleep(100);
    }
    std::printf("sent %d answered %d worst %llu ms\n", sent, answered, worst);
    return 0;
}
