// A module as this project builds them: plain exports, and tables in place of Windows resources.
#include "win/modules.h"

extern "C" int ZvTestAdd(int a, int b) { return a + b; }

extern "C" const zvplatform::ModuleString ZvStringTable[] = {
    {1, u"First string"},
    {101, u"The medium in drive %1 is full."},
    {0, nullptr},
};

extern "C" const zvplatform::ModuleString ZvMessageTable[] = {
    {0x20000001, u"The disc cannot be written."},
    {0, nullptr},
};
