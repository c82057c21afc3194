// Runs until it is ended; see CMakeLists.txt.
#include <windows.h>

int main()
{
    for (;;)
        ::Sleep(INFINITE);
}
