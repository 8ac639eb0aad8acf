// The start-up benchmark's reference: loads each host image named on the command line with
// dlopen, as emu loads a host image (every symbol bound at once, none shared with the others),
// and exits. Exit code 1 when an image does not load.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char **argv) {
  for (int Index = 1; Index < argc; Index++) {
    if (dlopen(argv[Index], RTLD_NOW | RTLD_LOCAL) == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      return 1;
    }
  }
  return 0;
}
