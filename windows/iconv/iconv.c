#include "iconv.h"

#include <errno.h>
#include <string.h>

/* The two converters are told apart by the handle alone; there is nothing to allocate. */
static char from_utf8, from_latin1;

static int same_name(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? (char)(*a - 'a' + 'A') : *a;
        char y = *b >= 'a' && *b <= 'z' ? (char)(*b - 'a' + 'A') : *b;
        if (x != y) return 0;
    }
    return *a == *b;
}

iconv_t iconv_open(const char *tocode, const char *fromcode) {
    if (same_name(tocode, "UTF-8")) {
        if (same_name(fromcode, "UTF-8")) return &from_utf8;
        if (same_name(fromcode, "ISO8859-1") || same_name(fromcode, "ISO-8859-1"))
            return &from_latin1;
    }
    errno = EINVAL;
    return (iconv_t)-1;
}

int iconv_close(iconv_t cd) {
    if (cd != &from_utf8 && cd != &from_latin1) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

/* The length of the valid UTF-8 character at `in` (of `left` bytes): 1 to 4; 0 when it is not
   one (overlong forms, surrogates and code points above U+10FFFF included); -1 when `left`
   ends before a character that is valid so far. */
static int utf8_length(const unsigned char *in, size_t left) {
    const unsigned char lead = in[0];
    int length;
    unsigned char low = 0x80, high = 0xBF; /* the range of the second byte */
    size_t i;
    if (lead < 0x80) return 1;
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) length = 2;
    else if (lead < 0xF0) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead < 0xF5) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else
        return 0;
    for (i = 1; i < (size_t)length; ++i) {
        if (i == left) return -1;
        if (in[i] < (i == 1 ? low : 0x80) || in[i] > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    if (cd != &from_utf8 && cd != &from_latin1) {
        errno = EBADF;
        return (size_t)-1;
    }
    if (inbuf == NULL || *inbuf == NULL) return 0;
    while (*inbytesleft > 0) {
        const unsigned char *in = (const unsigned char *)*inbuf;
        const unsigned char *out = in;
        unsigned char two_bytes[2];
        size_t consumed = 1, produced = 1;
        if (cd == &from_utf8) {
            const int length = utf8_length(in, *inbytesleft);
            if (length <= 0) {
                errno = length == 0 ? EILSEQ : EINVAL;
                return (size_t)-1;
            }
            consumed = produced = (size_t)length;
        } else if (in[0] >= 0x80) {
            /* ISO 8859-1 is the first 256 code points: U+0080 to U+00FF take two bytes. */
            two_bytes[0] = (unsigned char)(0xC0 | in[0] >> 6);
            two_bytes[1] = (unsigned char)(0x80 | (in[0] & 0x3F));
            out = two_bytes;
            produced = 2;
        }
        if (produced > *outbytesleft) {
            errno = E2BIG;
            return (size_t)-1;
        }
        memcpy(*outbuf, out, produced);
        *outbuf += produced;
        *outbytesleft -= produced;
        *inbuf += consumed;
        *inbytesleft -= consumed;
    }
    return 0;
}
