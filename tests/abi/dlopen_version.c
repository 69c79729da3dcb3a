/* Loads the shared library at run time, as a host would, and asks its
 * version. usage: dlopen_version PATH-OF-libpulx.so.1 */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    void *lib;
    int (*getVersion)(void);
    int version;
    if (argc < 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    *(void **)(&getVersion) = dlsym(lib, "PULXGetVersion");
    if (getVersion == NULL) {
        fprintf(stderr, "dlsym: %s\n", dlerror());
        return 1;
    }
    version = getVersion();
    printf("PULXGetVersion = 0x%08X\n", (unsigned)version);
    dlclose(lib);
    return version == 0x01000702 ? 0 : 1;
}
