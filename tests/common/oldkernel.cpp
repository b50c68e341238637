/*
 * Installs a seccomp filter that makes chosen system calls fail with the error an older kernel
 * would give, and lets the others through.
 */
#include "oldkernel.h"

#include <cerrno>
#include <cstddef>
#include <sys/prctl.h>
#include <sys/syscall.h>

#if defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#endif

namespace Varnac3Test {

QString emulateOldKernel()
{
#if defined(__x86_64__)
    constexpr int pidfdIdType = 3; // P_PIDFD
    // The two last numbers of a jump count the instructions to skip when the test is true or
    // false: at 8, a call other than waitid skips 4 and lands on 13. Loading args[0] overwrites
    // the call number, so the waitid and clone branches must each end in a return. Calls made
    // under another architecture pass at 2, because their numbers mean something else.
    const sock_filter filter[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        /* 2 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pidfd_open, 0, 1),
        /* 5 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        /* 7 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_waitid, 0, 4),
        /* 9 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        /* 10 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pidfdIdType, 0, 1),
        /* 11 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        /* 12 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* 13 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
        /* 14 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        /* 15 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_PIDFD, 0, 1),
        /* 16 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        /* 17 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                          const_cast<sock_filter *>(filter)};
    // Without privileges the kernel accepts a filter only after no_new_privs is set, so this order
    // matters. Neither can be undone, and children inherit both across fork and exec.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        return QStringLiteral("seccomp filter refused: %1").arg(qt_error_string(errno));
    return QString();
#else
    return QStringLiteral("the old-kernel filter is written for x86-64 only");
#endif
}

} // namespace Varnac3Test
