// Built only in the Windows cross build: a program that needs every Win32
// host call to be implemented and every system import to resolve, which a
// static library alone never proves.
#include "host/win32/win32_host.hpp"

int main() {
    tolv::host::Win32Host machine;
    tolv::host::Host& host = machine;
    return host.exists("C:\\") ? 0 : 1;
}
