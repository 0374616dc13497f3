// stamp FILE: appends the moment it runs, CLOCK_REALTIME as seconds with nine decimals, to FILE.
// The clock is read first thing; linked statically, nothing but the exec comes before it.
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <time.h>

int main(int argc, char* argv[])
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    FILE* f = fopen(argv[1], "a");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    fprintf(f, "%lld.%09ld\n", (long long)now.tv_sec, now.tv_nsec);
    return fclose(f) == 0 ? 0 : 1;
}
