#pragma once
// The archive error a read of a bad stream must end in.
#include <gtest/gtest.h>

#include "project/object_stream.h"

using project::ArchiveError;
using project::ArchiveErrorKind;

// The kind of archive error the read throws; a read that succeeds fails the test.
template <class Read>
ArchiveErrorKind ErrorKindOf(Read&& read) {
    try {
        read();
    } catch (const ArchiveError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no error";
    return ArchiveErrorKind::BadValue;
}
