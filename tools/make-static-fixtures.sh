#!/bin/sh
# Writes the small executables the static-analysis tests read: thin and universal Mach-O files linked
# by ld64.lld against a text stub of libSystem (there is no macOS SDK here), Windows executables and
# DLLs linked by lld-link against import libraries made by llvm-dlltool, and ELF programs and shared
# objects linked by ld.lld against a stub libc of their own architecture (no C library is needed). The outputs are committed, so
# the tests never depend on a linker's exact bytes; run this again only to change them.
#
# tools/make-static-fixtures.sh [output folder]   (default Tests/AVCore/Static/Fixtures)
set -eu

usage="usage: tools/make-static-fixtures.sh [output folder]"
case "${1:-}" in
-h | --help) echo "$usage"; exit 0 ;;
-*) echo "make-static-fixtures.sh: unknown option $1" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then echo "make-static-fixtures.sh: unexpected argument $2" >&2; exit 2; fi

here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/Tests/AVCore/Static/Fixtures}
llvm=/usr/lib/llvm-14/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# --- Mach-O -----------------------------------------------------------------------------------------
cat >"$work/libSystem.tbd" <<'TBD'
--- !tapi-tbd
tbd-version:     4
targets:         [ x86_64-macos, arm64-macos ]
install-name:    '/usr/lib/libSystem.B.dylib'
current-version: 1311
exports:
  - targets:     [ x86_64-macos, arm64-macos ]
    symbols:     [ _ptrace, _csops, _task_for_pid, _mach_vm_protect, _vm_protect, _getpid, _puts,
                   dyld_stub_binder ]
...
TBD
cat >"$work/Carbon.tbd" <<'TBD'
--- !tapi-tbd
tbd-version:     4
targets:         [ x86_64-macos, arm64-macos ]
install-name:    '/System/Library/Frameworks/ApplicationServices.framework/Versions/A/ApplicationServices'
current-version: 48
exports:
  - targets:     [ x86_64-macos, arm64-macos ]
    symbols:     [ _CGEventTapCreate, _CGWindowListCreateImage ]
...
TBD

# Calls ptrace and csops: the anti-debugging shape.
cat >"$work/ptrace.c" <<'C'
int ptrace(int request, int pid, void* address, int data);
int csops(int pid, unsigned int ops, void* useraddr, unsigned long usersize);
int getpid(void);
int main(void) {
    int flags = 0;
    csops(getpid(), 0, &flags, sizeof flags);
    return ptrace(31, 0, 0, 0) + flags;
}
C
# Changes memory protection twice over and taps keyboard events: two libraries, five imports.
cat >"$work/tap.c" <<'C'
typedef void* Tap;
Tap CGEventTapCreate(int tap, int place, int options, unsigned long long mask, void* callback, void* info);
void* CGWindowListCreateImage(double x, double y, double w, double h, int option, unsigned int id, int image);
int mach_vm_protect(unsigned int task, unsigned long long address, unsigned long long size, int max, int prot);
int vm_protect(unsigned int task, unsigned long address, unsigned long size, int max, int prot);
int puts(const char* text);
int main(void) {
    mach_vm_protect(0, 0, 0, 0, 7);
    vm_protect(0, 0, 0, 0, 7);
    CGWindowListCreateImage(0, 0, 1, 1, 0, 0, 0);
    puts("tap");
    return CGEventTapCreate(0, 0, 0, ~0ull, 0, 0) != 0;
}
C

macho() { # arch source output
    "$llvm/clang" -target "$1-apple-macos11" -O1 -ffreestanding -fno-stack-protector -c "$work/$2.c" \
        -o "$work/$2-$1.o"
    "$llvm/ld64.lld" -arch "$1" -platform_version macos 11.0 11.0 -o "$out/$3" "$work/$2-$1.o" \
        "$work/libSystem.tbd" "$work/Carbon.tbd"
}
macho arm64 ptrace macho-arm64-ptrace
macho x86_64 ptrace macho-x86_64-ptrace
macho x86_64 tap macho-x86_64-tap
"$llvm/llvm-lipo" -create "$out/macho-x86_64-ptrace" "$out/macho-arm64-ptrace" -output "$out/macho-universal"
rm "$out/macho-x86_64-ptrace"

# --- PE ---------------------------------------------------------------------------------------------
cat >"$work/kernel32.def" <<'DEF'
LIBRARY KERNEL32.dll
EXPORTS
ExitProcess
GetTickCount
DEF
cat >"$work/ws2_32.def" <<'DEF'
LIBRARY WS2_32.dll
EXPORTS
WSAStartup
DEF
cat >"$work/user32.def" <<'DEF'
LIBRARY USER32.dll
EXPORTS
MessageBoxA
DEF
# i686 names carry the stdcall decoration; dlltool -k drops it from the imported names.
cat >"$work/kernel32-x86.def" <<'DEF'
LIBRARY KERNEL32.dll
EXPORTS
ExitProcess@4
GetTickCount@0
DEF
cat >"$work/user32-x86.def" <<'DEF'
LIBRARY USER32.dll
EXPORTS
MessageBoxA@16
DEF

cat >"$work/console.c" <<'C'
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) unsigned int __stdcall GetTickCount(void);
__declspec(dllimport) int __stdcall WSAStartup(unsigned short version, void* data);
void start(void) {
    char data[512];
    ExitProcess((unsigned int)WSAStartup(0x202, data) + GetTickCount());
}
C
cat >"$work/gui.c" <<'C'
__declspec(dllimport) int __stdcall MessageBoxA(void* window, const char* text, const char* title, unsigned int type);
__declspec(dllimport) unsigned int __stdcall GetTickCount(void);
__declspec(dllexport) int __stdcall Greet(void) {
    return MessageBoxA(0, "hello", "gui", 0) + (int)GetTickCount();
}
C

pe_lib() { # machine def output
    "$llvm/llvm-dlltool" -m "$1" -d "$work/$2.def" -l "$work/$3.lib" $4
}
pe_lib i386:x86-64 kernel32 kernel32-x64 ""
pe_lib i386:x86-64 ws2_32 ws2_32-x64 ""
pe_lib arm64 kernel32 kernel32-arm64 ""
pe_lib arm64 user32 user32-arm64 ""
pe_lib i386 kernel32-x86 kernel32-x86 -k
pe_lib i386 user32-x86 user32-x86 -k

"$llvm/clang" -target x86_64-pc-windows-msvc -O1 -c "$work/console.c" -o "$work/console-x64.obj"
"$llvm/lld-link" /nologo /nodefaultlib /entry:start /subsystem:console /out:"$out/pe-x64-console.exe" \
    "$work/console-x64.obj" "$work/kernel32-x64.lib" "$work/ws2_32-x64.lib"

"$llvm/clang" -target i686-pc-windows-msvc -O1 -c "$work/gui.c" -o "$work/gui-x86.obj"
"$llvm/lld-link" /nologo /nodefaultlib /dll /noentry /subsystem:windows /out:"$out/pe-x86-gui.dll" \
    "$work/gui-x86.obj" "$work/kernel32-x86.lib" "$work/user32-x86.lib"

"$llvm/clang" -target aarch64-pc-windows-msvc -O1 -c "$work/gui.c" -o "$work/gui-arm64.obj"
"$llvm/lld-link" /nologo /nodefaultlib /dll /noentry /subsystem:windows /out:"$out/pe-arm64.dll" \
    "$work/gui-arm64.obj" "$work/kernel32-arm64.lib" "$work/user32-arm64.lib"

# --- ELF --------------------------------------------------------------------------------------------
cat >"$work/libc-stub.c" <<'C'
long ptrace(int request, int pid, void* address, void* data) { return 0; }
int puts(const char* text) { return 0; }
void exit(int code) { for (;;) {} }
C
# Asks whether it is being traced: the anti-debugging shape, as a position-independent program.
cat >"$work/elf-ptrace.c" <<'C'
long ptrace(int request, int pid, void* address, void* data);
int puts(const char* text);
void exit(int code);
void _start(void) {
    if (ptrace(0, 0, 0, 0) < 0) puts("traced");
    exit(0);
}
C
cat >"$work/elf-greet.c" <<'C'
int puts(const char* text);
int greet(void) { return puts("hello"); }
C

elf_libc() { # target
    "$llvm/clang" -target "$1" -O1 -fPIC -ffreestanding -fno-stack-protector -c "$work/libc-stub.c" \
        -o "$work/libc-$1.o"
    "$llvm/ld.lld" -shared -soname libc.so.6 -o "$work/libc-$1.so" "$work/libc-$1.o"
}
elf_program() { # target output
    elf_libc "$1"
    "$llvm/clang" -target "$1" -O1 -fPIE -ffreestanding -fno-stack-protector -c "$work/elf-ptrace.c" \
        -o "$work/ptrace-$1.o"
    "$llvm/ld.lld" -pie --dynamic-linker /lib/ld-linux.so.2 -o "$out/$2" "$work/ptrace-$1.o" "$work/libc-$1.so"
}
elf_library() { # target output (stripped)
    elf_libc "$1"
    "$llvm/clang" -target "$1" -O1 -fPIC -ffreestanding -fno-stack-protector -c "$work/elf-greet.c" \
        -o "$work/greet-$1.o"
    "$llvm/ld.lld" -shared -soname libgreet.so.1 -s -o "$out/$2" "$work/greet-$1.o" "$work/libc-$1.so"
}
elf_program x86_64-linux-gnu elf-x86_64-ptrace
elf_program aarch64-linux-gnu elf-aarch64-ptrace
elf_library powerpc-linux-gnu elf-ppc-greet.so
elf_library i686-linux-gnu elf-i386-greet.so

rm -f "$out"/*.lib "$out"/*.exp
ls -l "$out"
