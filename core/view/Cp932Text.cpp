#include "core/view/Cp932Text.h"

#include <iconv.h>

#include <cerrno>

namespace quillon {
namespace {

// One converter per thread, opened once: opening costs far more than a row's conversion.
class Cp932Converter {
  public:
    Cp932Converter() : cd_(iconv_open("UTF-8", "CP932")) {}
    ~Cp932Converter() {
        if (Valid())
            iconv_close(cd_);
    }
    Cp932Converter(const Cp932Converter&) = delete;
    Cp932Converter& operator=(const Cp932Converter&) = delete;

    bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t Handle() const { return cd_; }

  private:
    iconv_t cd_;
};

}  // namespace

std::string Cp932ToUtf8(std::string_view bytes) {
    thread_local Cp932Converter converter;
    std::string out;
    if (!converter.Valid()) {
        // Without the converter only ASCII is certain.
        out.reserve(bytes.size());
        for (const char c : bytes)
            out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
        return out;
    }
    // A code page 932 character of one or two bytes never needs more than three UTF-8 bytes.
    out.resize(bytes.size() * 3 + 4);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* dest = out.data();
    std::size_t outLeft = out.size();
    iconv(converter.Handle(), nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        if (iconv(converter.Handle(), &in, &inLeft, &dest, &outLeft) !=
            static_cast<std::size_t>(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break;
        *dest++ = '?';
        --outLeft;
        ++in;
        --inLeft;
        iconv(converter.Handle(), nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace quillon
