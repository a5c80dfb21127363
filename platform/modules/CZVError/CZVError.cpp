// The texts of the library's own error codes (0x10000000 + id), in place of a Windows string table.
#include "win/modules.h"

ZV_MODULE_EXPORT const zvplatform::ModuleString ZvStringTable[] = {
    // Unusable pointer arguments of an operation, first to fifth.
    {2, u"The first pointer argument is not valid."},
    {3, u"The second pointer argument is not valid."},
    {4, u"The third pointer argument is not valid."},
    {5, u"The fourth pointer argument is not valid."},
    {6, u"The fifth pointer argument is not valid."},
    // Disk layer.
    {257, u"The disk is not open."},
    {258, u"The partitions of the disk have not been read: no logical partition can be created."},
    {259, u"The disk already has an extended partition."},
    {260, u"No unallocated space or free partition entry fits the partition."},
    {261, u"The disk has no extended partition to hold a logical partition."},
    {262, u"A logical partition cannot have an extended partition type."},
    {0, nullptr},
};
