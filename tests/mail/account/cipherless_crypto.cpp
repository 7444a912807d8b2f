// A stand-in for the system's cipher library that holds no cipher: the
// test tst_passwordcipher_without_library puts it first in the search path.
extern "C" int orbek_cipherless_crypto()
{
    return 0;
}
