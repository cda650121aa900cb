// Halvora's version values. The module carries them as the exported text HalvoraVersionInfo, one
// "Name=value" line each, so that tools read them without creating any object.
#pragma once

#define HALVORA_FILE_VERSION "3.1.0.17"
#define HALVORA_PRODUCT_VERSION "3.1.0.17"
#define HALVORA_FILE_DESCRIPTION "Halvora Module"
#define HALVORA_PRODUCT_NAME "Halvora Module"
#define HALVORA_INTERNAL_NAME "Halvora"

#define HALVORA_VERSION_INFO                                                            \
    "FileVersion=" HALVORA_FILE_VERSION "\nProductVersion=" HALVORA_PRODUCT_VERSION     \
    "\nFileDescription=" HALVORA_FILE_DESCRIPTION "\nProductName=" HALVORA_PRODUCT_NAME \
    "\nInternalName=" HALVORA_INTERNAL_NAME "\n"
