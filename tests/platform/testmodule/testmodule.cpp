// A module as this project builds them: plain exports, and tables in place of Windows resources.
#include "win/modules.h"

ZV_MODULE_EXPORT int ZvTestAdd(int a, int b) { return a + b; }

ZV_MODULE_EXPORT const zvplatform::ModuleString ZvStringTable[] = {
    {1, u"First string"},
    {101, u"The medium in drive %1 is full."},
    {0, nullptr},
};

ZV_MODULE_EXPORT const zvplatform::ModuleString ZvMessageTable[] = {
    {0x20000001, u"The disc cannot be written."},
    {0, nullptr},
};
