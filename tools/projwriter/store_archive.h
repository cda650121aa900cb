// The project's stream writer under the names the fixture writers use.
#pragma once

#include "project/store_archive.h"

namespace projwriter {

using project::StoreArchive;
using project::TextForm;

}  // namespace projwriter
