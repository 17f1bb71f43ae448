/*
 * Maps the archive's four encode types to their text names and back, with the reverse lookup built
 * on the forward one.
 */
#include "tools/erisa/support/encode_types.h"

#include "archive/erisa_archive.h"

namespace erisa {

const char* EncodeTypeName(std::uint32_t type) {
  switch (type) {
    case ERISA_ENCODE_RAW: return "raw";
    case ERISA_ENCODE_ERISA_CODE: return "erisa_code";
    case ERISA_ENCODE_BSHF_CRYPT: return "bshf_crypt";
    case ERISA_ENCODE_ERISA_CRYPT: return "erisa_crypt";
    default: return nullptr;
  }
}

std::optional<std::uint32_t> EncodeTypeFromName(const std::string& name) {
  for (std::uint32_t type : {ERISA_ENCODE_RAW, ERISA_ENCODE_ERISA_CODE, ERISA_ENCODE_BSHF_CRYPT,
                             ERISA_ENCODE_ERISA_CRYPT}) {
    // Every type listed above needs a case in EncodeTypeName, since a null result cannot be
    // compared with a string.
    if (name == EncodeTypeName(type)) return type;
  }
  return std::nullopt;
}

}  // namespace erisa
