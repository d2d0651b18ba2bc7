/* Read by cmake/toolchains/musl-static.cmake to find the target's kernel headers. */
#include <linux/types.h>
#include <asm/types.h>
#include <asm-generic/types.h>
