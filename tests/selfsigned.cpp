/*
 * Builds an X.509 certificate around a new P-256 key, signs it with that key and returns both as
 * PEM text. The output strings are assigned only once both extensions and the signature have
 * succeeded.
 */
#include "tests/selfsigned.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace {

std::string drained(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The data belongs to the BIO, so it is copied before the free.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

bool addextension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  // The certificate takes its own copy, so ext is freed here either way; -1 appends.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

bool makeselfsigned(const std::string& names, std::string* certpem, std::string* keypem) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // Versions count from zero: 2 means v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("scripted peer"), -1, -1, 0);
  // Copies the name, so the CN must already be in it.
  X509_set_issuer_name(cert, subject);
  X509_set_pubkey(cert, key);
  // Signing comes last because the signature covers the extensions.
  bool ok = key && addextension(cert, NID_subject_alt_name, names) &&
            addextension(cert, NID_basic_constraints, "critical,CA:TRUE") &&
            X509_sign(cert, key, EVP_sha256()) > 0;
  if (ok) {
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, cert);
    *certpem = drained(out);
    out = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    *keypem = drained(out);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}
