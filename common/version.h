// The product's version, the one place it is written: the usage banner, the version
// resource (host/version.rc, through windres's preprocessor), the tests and the
// package name (tools/version reads the three numbers below) all take it from here.
// Plain macros only, so that the resource compiler can read this file too.
#ifndef NVXCHECK_COMMON_VERSION_H_
#define NVXCHECK_COMMON_VERSION_H_

#define NVX_VERSION_MAJOR 2
#define NVX_VERSION_MINOR 5
#define NVX_VERSION_PATCH 100

#define NVX_VERSION_STRINGIZE_(text) #text
#define NVX_VERSION_STRINGIZE(text) NVX_VERSION_STRINGIZE_(text)
// "2.5.100", made from the numbers so that the two forms cannot disagree.
#define NVX_VERSION \
  NVX_VERSION_STRINGIZE(NVX_VERSION_MAJOR.NVX_VERSION_MINOR.NVX_VERSION_PATCH)

#endif  // NVXCHECK_COMMON_VERSION_H_
