/*
 * Makes a P-256 key and a certificate in memory and serves HTTPS with them on a free loopback
 * port. The constructor finishes the certificate before it creates the server, so routes can be
 * added through http() straight away. start() must come after the routes and before base_url(),
 * which has no real port until then. ca_pem() depends on the certificate alone and works at any
 * time.
 */
#pragma once
// A loopback HTTPS server with a self-signed certificate for 127.0.0.1 made at test time;
// only clients given ca_pem() trust it.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillbox::testing {

class TlsServer {
 public:
  TlsServer() : key_(EVP_EC_gen("P-256")), cert_(X509_new()) {
    if (!key_ || !cert_) throw std::runtime_error("no key or certificate");
    // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert_.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_.get()), 1);
    // Valid from a minute ago until an hour from now, in seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert_.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert_.get()), 3600);
    X509_set_pubkey(cert_.get(), key_.get());
    X509_NAME* name = X509_get_subject_name(cert_.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same name, which makes the certificate its own root.
    X509_set_issuer_name(cert_.get(), name);
    // Clients match an IP address against this entry.
    add_extension(NID_subject_alt_name, "IP:127.0.0.1");
    add_extension(NID_basic_constraints, "critical,CA:TRUE");
    // Signing comes last because the signature covers all the fields set above.
    if (X509_sign(cert_.get(), key_.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign");

    server_ = std::make_unique<httplib::SSLServer>(cert_.get(), key_.get());
    server_->set_keep_alive_timeout(1);
  }
  ~TlsServer() {
    if (thread_.joinable()) {
      while (!server_->is_running()) std::this_thread::yield();
      server_->stop();
      thread_.join();
    }
  }

  httplib::Server& http() { return *server_; }
  // Call after the routes are set.
  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

  std::string ca_pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), cert_.get());
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    // Copies the text, since data points into memory that the BIO frees on return.
    return std::string(data, static_cast<std::size_t>(n));
  }

 private:
  void add_extension(int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert_.get(), cert_.get(), nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) throw std::runtime_error("bad extension");
    // Adds a copy, so the extension made here still has to be freed.
    X509_add_ext(cert_.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }

  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
  };
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
  std::unique_ptr<X509, CertFree> cert_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace quillbox::testing
