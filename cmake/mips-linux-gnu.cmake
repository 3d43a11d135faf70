# Cross toolchain for the loader itself: big-endian MIPS32 Release 2, freestanding.
# Debian's g++-mips-linux-gnu and binutils-mips-linux-gnu provide the tools.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
set(CMAKE_ASM_COMPILER mips-linux-gnu-gcc)
set(CMAKE_AR mips-linux-gnu-ar)
set(CMAKE_RANLIB mips-linux-gnu-ranlib)
set(CMAKE_OBJCOPY mips-linux-gnu-objcopy)
set(CMAKE_LINKER mips-linux-gnu-ld)

# No libc, no start files: test links are plain static executables.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -mno-abicalls/-fno-pic: absolute addressing, no GOT; -G0: no small-data section, so
# everything lands where the linker script puts it; -mno-gpopt keeps gp unused.
# -fno-tree-loop-distribute-patterns: GCC must not turn fill or copy loops into memset or
# memcpy calls, which nothing here provides.
set(LOADER_TARGET_ARCH_FLAGS
    "-march=mips32r2 -EB -mabi=32 -mno-abicalls -fno-pic -G0 -mno-gpopt -msoft-float")
set(LOADER_TARGET_FREESTANDING_FLAGS
    "-ffreestanding -fno-builtin -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables \
-fno-unwind-tables -fno-threadsafe-statics -fno-stack-protector -fno-tree-loop-distribute-patterns -nostdlib -fstack-usage")

set(CMAKE_C_FLAGS_INIT "${LOADER_TARGET_ARCH_FLAGS} ${LOADER_TARGET_FREESTANDING_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${LOADER_TARGET_ARCH_FLAGS} ${LOADER_TARGET_FREESTANDING_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${LOADER_TARGET_ARCH_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib -nostartfiles -static -Wl,--no-undefined -Wl,--build-id=none")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
