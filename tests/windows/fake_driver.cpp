// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in chromedriver.exe for the resolver's tests under Wine: it answers --version with the
// version it was built for, and does nothing else.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("ChromeDriver %s (0123abcd-refs/branch-heads/1@{#1})\n", FAKE_DRIVER_VERSION);
        return 0;
    }
    return 2;
}
