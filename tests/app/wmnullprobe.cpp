// zd-wmnull-probe WINDOW: sends the window (its handle as a decimal number) WM_NULL with
// SendMessageTimeout and a time-out of 1 s, the way Windows finds out whether a window hangs, every
// 100 ms until its standard input ends. Prints "ready" once it has found the window, and at the end
// "sent N answered M worst W ms". Exits 2 when there is no such window.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    const auto window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::strtoull(argv[1], nullptr, 10)));
    if (!IsWindow(window))
        return 2;
    std::atomic<bool> done{false};
    std::thread input([&done] {
        while (std::getchar() != EOF) {
        }
        done.store(true);
    });
    std::puts("ready");
    std::fflush(stdout);

    int sent = 0;
    int answered = 0;
    ULONGLONG worst = 0;
    while (!done.load()) {
        const ULONGLONG before = GetTickCount64();
        DWORD_PTR result = 0;
        ++sent;
        if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result) != 0)
            ++answered;
        worst = std::max(worst, GetTickCount64() - before);
        Sleep(100);
    }
    input.join();
    std::printf("sent %d answered %d worst %llu ms\n", sent, answered, worst);
    return 0;
}
