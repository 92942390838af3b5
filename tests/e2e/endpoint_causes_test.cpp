// "-check" against an endpoint whose certificate or answer is the problem
// says the cause: a certificate expired or not valid yet points at the
// clock, an unknown authority at "orlune_ca_file", a redirect names where
// it points. The stand-in serves HTTPS with certificates made here.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "E2eSupport.h"

using namespace e2e;

namespace {

// Adapts an OpenSSL free function into a unique_ptr deleter, so the key, certificate and
// extensions below are released on every path, including each throw.
template <typename T, void (*Free)(T*)>
struct TFree {
    void operator()(T* p) const { Free(p); }
};
using TKey = std::unique_ptr<EVP_PKEY, TFree<EVP_PKEY, EVP_PKEY_free>>;
using TCert = std::unique_ptr<X509, TFree<X509, X509_free>>;
using TExtension = std::unique_ptr<X509_EXTENSION, TFree<X509_EXTENSION, X509_EXTENSION_free>>;

// unique_ptr calls this only for a non-null pointer, so a failed fopen is never passed to fclose.
struct TFileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// A self-signed certificate for 127.0.0.1, its own authority, valid from
// ANotBefore to ANotAfter seconds from now, and its key, as PEM files.
void MakeCertificate(const fs::path& ACert, const fs::path& AKey, long ANotBefore, long ANotAfter) {
    // Either call may return null; both are checked before any use.
    TKey key(EVP_RSA_gen(2048));
    TCert cert(X509_new());
    if (!key || !cert) throw std::runtime_error("no key or certificate");
    // Version value 2 means X.509 v3, which the extensions added below need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Both times are offsets from now: the "expired" case passes -30 days and -1 day, so the
    // validity window closed a day ago.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), ANotBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), ANotAfter);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject, and the context below names the certificate as its own issuer, so it
    // is self-signed and can be its own authority in orlune_ca_file.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] :
         {std::pair<int, const char*>{NID_subject_alt_name, "IP:127.0.0.1"},
          {NID_basic_constraints, "critical,CA:TRUE"}}) {
        // A null extension means the value string was refused; X509_add_ext keeps its own copy, so
        // ext is freed at the end of each pass.
        TExtension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
        if (!ext || X509_add_ext(cert.get(), ext.get(), -1) != 1)
            throw std::runtime_error("certificate extension refused");
    }
    // X509_sign returns the signature size, and 0 on failure.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("certificate not signed");
    // Mode "w" truncates any earlier file. The key is written without a cipher, so it needs no
    // passphrase to load.
    std::unique_ptr<std::FILE, TFileClose> certFile(std::fopen(ACert.c_str(), "w"));
    std::unique_ptr<std::FILE, TFileClose> keyFile(std::fopen(AKey.c_str(), "w"));
    if (!certFile || !keyFile || PEM_write_X509(certFile.get(), cert.get()) != 1 ||
        PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("certificate files not written");
}

// An endpoint that answers every POST with a redirect.
class TRedirectingEndpoint {
  public:
    // Every POST to /graphql gets 307 with ALocation as its Location. The lambda captures the
    // string by value, so it outlives the constructor's argument.
    explicit TRedirectingEndpoint(const std::string& ALocation) {
        FServer.Post("/graphql", [ALocation](const httplib::Request&, httplib::Response& res) {
            res.status = 307;
            res.set_header("Location", ALocation);
        });
        // The port is bound before the thread starts, so Endpoint() is usable right away. The wait
        // below keeps requests from arriving before listening begins.
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        WaitUntil([this] { return FServer.is_running(); }, 60);
    }
    // stop() makes listen_after_bind return, so the join does not block.
    ~TRedirectingEndpoint() {
        FServer.stop();
        FThread.join();
    }
    TRedirectingEndpoint(const TRedirectingEndpoint&) = delete;
    TRedirectingEndpoint& operator=(const TRedirectingEndpoint&) = delete;
    std::string Endpoint() const {
        return "http://127.0.0.1:" + std::to_string(FPort) + "/graphql";
    }

  private:
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
};

std::string Https(const std::string& AEndpoint) {
    return "https://" + AEndpoint.substr(AEndpoint.find("://") + 3);
}

}  // namespace

// Each case gets a fresh installation and a fake cloud serving TLS with that case's certificate.
// The support host is a closed port.
TEST(EndpointCauses, CheckNamesTheCauseOfACertificateOrARedirect) {
    constexpr long kDay = 86400;
    struct Case {
        const char* name;
        long notBefore, notAfter;  // seconds from now
        bool trusted;              // orlune_ca_file names the certificate
        std::vector<std::string> output;
    };
    const Case cases[] = {
        {"valid and trusted", -kDay, 30 * kDay, true, {"  OK      the API key is accepted"}},
        {"expired",
         -30 * kDay,
         -kDay,
         true,
         {"  FAILED  the endpoint could not be reached: ",
          "the server's certificate has expired, or this machine's clock is ahead: check the "
          "clock"}},
        {"not valid yet",
         kDay,
         30 * kDay,
         true,
         {"  FAILED  the endpoint could not be reached: ",
          "the server's certificate is not valid yet, or this machine's clock is behind: check "
          "the clock"}},
        {"an authority this machine does not trust",
         -kDay,
         30 * kDay,
         false,
         {"  FAILED  the endpoint could not be reached: ",
          "the server's certificate comes from an authority this machine does not trust: set "
          "orlune_ca_file to the PEM file of that authority"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TInstallation inst;
        const fs::path cert = inst.Dir() / "endpoint.pem";
        const fs::path key = inst.Dir() / "endpoint.key";
        MakeCertificate(cert, key, c.notBefore, c.notAfter);
        TFakeCloud cloud({"--cert", cert.string(), "--key", key.string()});
        inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()),
                       {"orlune_endpoint=" + Https(cloud.Endpoint())});
        // In the untrusted case orlune_ca_file stays unset, so nothing the connector trusts
        // vouches for the self-signed certificate.
        if (c.trusted) inst.Set({"orlune_ca_file=" + cert.string()});
        const TRunResult run = inst.Run({"-check"});
        // Each fragment is searched on its own, so their order in the output is not checked.
        for (const std::string& fragment : c.output)
            EXPECT_NE(run.Output.find(fragment), std::string::npos) << fragment << "\n"
                                                                    << run.Output;
    }

    // A redirect is not followed; where it points is said.
    TFakeCloud cloud;
    // elsewhere.example is never contacted. The check must report the Location it was given.
    TRedirectingEndpoint redirecting("https://elsewhere.example/graphql");
    TInstallation inst;
    // The fake cloud only supplies the base settings. The extra setting points orlune_endpoint at
    // the redirecting server.
    inst.Configure(cloud, "127.0.0.1:" + std::to_string(ClosedLocalPort()),
                   {"orlune_endpoint=" + redirecting.Endpoint()});
    const TRunResult run = inst.Run({"-check"});
    EXPECT_NE(run.Output.find("Orlune HTTP 307: (redirected to https://elsewhere.example/graphql; "
                              "redirects are not followed: set orlune_endpoint to the address "
                              "meant)"),
              std::string::npos)
        << run.Output;
}
