// libplist, loaded by the first call into it rather than linked: gatewick, which a browser starts for every
// connection, reads no defaults to decline a request, and linked, the library is mapped and relocated at every start
// all the same. The libplist functions this code base calls (through PropertyList.cpp) are defined here under their
// own names and forward to the library's, looked up once each. Like libcrypto it is not optional: the defaults are
// stored in its formats, so a process that cannot load it, or finds a function missing, says why on standard error
// and ends with status 127 (SharedLibrary.h). Only the header is used at build time.
#include <plist/plist.h>

#include "Platform/SharedLibrary.h"

namespace {

constexpr const char* kPropertyListLibraryName = "libplist";

void* propertyListLibrary() {
    static void* const library = platform::shared_library::openRequired("libplist-2.0.so.3", kPropertyListLibraryName);
    return library;
}

// The library's function called name; ends the process when it has none.
template <typename Function>
Function propertyListFunction(const char* name) {
    return platform::shared_library::bindRequired<Function>(propertyListLibrary(), kPropertyListLibraryName, name);
}

}  // namespace

#define QUARNEL_FORWARD_TO_PLIST(name, parameters, arguments) \
    QUARNEL_FORWARD_TO_LIBRARY(propertyListFunction, name, parameters, arguments)

// Whole lists, in and out of their XML and binary forms.
QUARNEL_FORWARD_TO_PLIST(plist_is_binary, (const char* data, uint32_t length), (data, length))
QUARNEL_FORWARD_TO_PLIST(plist_from_xml, (const char* xml, uint32_t length, plist_t* list), (xml, length, list))
QUARNEL_FORWARD_TO_PLIST(plist_from_bin, (const char* bytes, uint32_t length, plist_t* list), (bytes, length, list))
QUARNEL_FORWARD_TO_PLIST(plist_to_xml, (plist_t list, char** xml, uint32_t* length), (list, xml, length))
QUARNEL_FORWARD_TO_PLIST(plist_to_bin, (plist_t list, char** bytes, uint32_t* length), (list, bytes, length))
QUARNEL_FORWARD_TO_PLIST(plist_free, (plist_t list), (list))

// Nodes made.
QUARNEL_FORWARD_TO_PLIST(plist_new_dict, (), ())
QUARNEL_FORWARD_TO_PLIST(plist_new_array, (), ())
QUARNEL_FORWARD_TO_PLIST(plist_new_string, (const char* value), (value))
QUARNEL_FORWARD_TO_PLIST(plist_new_bool, (uint8_t value), (value))
QUARNEL_FORWARD_TO_PLIST(plist_new_uint, (uint64_t value), (value))
QUARNEL_FORWARD_TO_PLIST(plist_new_real, (double value), (value))
QUARNEL_FORWARD_TO_PLIST(plist_new_data, (const char* value, uint64_t length), (value, length))
QUARNEL_FORWARD_TO_PLIST(plist_new_date, (int32_t seconds, int32_t microseconds), (seconds, microseconds))
QUARNEL_FORWARD_TO_PLIST(plist_dict_set_item, (plist_t node, const char* key, plist_t item), (node, key, item))
QUARNEL_FORWARD_TO_PLIST(plist_array_append_item, (plist_t node, plist_t item), (node, item))

// Nodes read.
QUARNEL_FORWARD_TO_PLIST(plist_get_node_type, (plist_t node), (node))
QUARNEL_FORWARD_TO_PLIST(plist_get_string_ptr, (plist_t node, uint64_t* length), (node, length))
QUARNEL_FORWARD_TO_PLIST(plist_get_bool_val, (plist_t node, uint8_t* value), (node, value))
QUARNEL_FORWARD_TO_PLIST(plist_get_uint_val, (plist_t node, uint64_t* value), (node, value))
QUARNEL_FORWARD_TO_PLIST(plist_get_real_val, (plist_t node, double* value), (node, value))
QUARNEL_FORWARD_TO_PLIST(plist_get_data_ptr, (plist_t node, uint64_t* length), (node, length))
QUARNEL_FORWARD_TO_PLIST(plist_get_date_val, (plist_t node, int32_t* seconds, int32_t* microseconds),
                         (node, seconds, microseconds))
QUARNEL_FORWARD_TO_PLIST(plist_array_get_size, (plist_t node), (node))
QUARNEL_FORWARD_TO_PLIST(plist_array_get_item, (plist_t node, uint32_t index), (node, index))
QUARNEL_FORWARD_TO_PLIST(plist_dict_new_iter, (plist_t node, plist_dict_iter* iterator), (node, iterator))
QUARNEL_FORWARD_TO_PLIST(plist_dict_next_item, (plist_t node, plist_dict_iter iterator, char** key, plist_t* value),
                         (node, iterator, key, value))

#undef QUARNEL_FORWARD_TO_PLIST
