/*
 * Makes the keys, certificates and signed documents that DDS Security asks of a participant, keeps
 * them in one folder, and puts their paths into the participant's QoS. identity_folder chooses the
 * path, ensure_identity checks the folder there or makes a new one, and set_security_properties
 * uses the paths it filled in, so it has to come after a successful ensure_identity. One CA signs
 * the participant's certificate, the governance and the permissions, so the files belong together
 * as a set. A new identity is built in memory, written to a temporary folder and renamed into
 * place. The folder on disk is the only state that programs share. Failures come back as false
 * with a text in error.
 */
#include "identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

// The folder of the security plugins of the Cyclone DDS package (found by CMake); empty: the
// plugins are looked for on the library path.
#ifndef DVDCOM_SECURITY_PLUGIN_DIR
#define DVDCOM_SECURITY_PLUGIN_DIR ""
#endif

namespace dvdcom {
namespace {

// make_identity writes all eight files, while use_identity asks for five: the CA key and the two
// plain XML texts are not needed by the participant.
constexpr const char* kCaCertificate = "ca_cert.pem";
constexpr const char* kCaKey = "ca_key.pem";
constexpr const char* kCertificate = "identity_cert.pem";
constexpr const char* kPrivateKey = "identity_key.pem";
constexpr const char* kGovernanceText = "governance.xml";
constexpr const char* kGovernance = "governance.p7s";
constexpr const char* kPermissionsText = "permissions.xml";
constexpr const char* kPermissions = "permissions.p7s";
// This goes into the certificates and into the subject name of the permissions, and the two must
// agree. An identity already on disk keeps the old value, since ensure_identity does not rebuild
// it.
constexpr const char* kOrganisation = "Dorvan plc";
constexpr long kValidDays = 7300;  // twenty years
// The domains the library may be configured for (DcomOptions::domain_id) and its topics.
constexpr int kLastDomain = 230;
constexpr const char* kTopics = "DvEmulateDcom_*";

// The free function is a template argument, so the deleter has no state and the unique_ptr stays
// as small as a plain pointer.
template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free_all>>;
using Signed = std::unique_ptr<PKCS7, Freer<PKCS7_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;
using Number = std::unique_ptr<BIGNUM, Freer<BN_free>>;

std::string openssl_error(const char* what) {
    // This takes the oldest error in the queue, the one nearest the cause. The rest are cleared
    // below, so that a later failure does not report them as its own.
    const unsigned long code = ERR_get_error();
    std::string text(what);
    if (code != 0) {
        char reason[256] = {};
        ERR_error_string_n(code, reason, sizeof reason);
        text += ": ";
        text += reason;
    }
    ERR_clear_error();
    return text;
}

// Reads errno, so it has to be called before close or any other call that may change it.
std::string system_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

std::string join(const std::string& folder, const char* name) {
    return folder + "/" + name;
}

std::string home_folder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    // The effective user is looked up, the same id that use_identity compares with the folder's
    // owner.
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// A name part of the certificate: letters, digits and '-' only (the permissions name the subject
// in a text whose separators are ',', '/', '|' and '=').
std::string name_part(const char* text) {
    std::string part;
    // The limit of 32 keeps the common name within the 64 characters X.509 allows: "QuarnSim-CA-"
    // is 12, the user part 32, a dash 1 and the id 16, which makes 61.
    for (const char* p = text; p != nullptr && *p != '\0' && part.size() < 32; ++p) {
        const char c = *p;
        // Plain ranges do not depend on the locale and are well defined for negative char values,
        // unlike isalnum. "dev_user.2" becomes "devuser2".
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')
            part += c;
    }
    return part.empty() ? "user" : part;
}

// Gives two digits a byte, so 8 bytes make 16 characters. A request above 16 bytes is cut to 16,
// and an empty result means that no random bytes were to be had, which the caller must check.
std::string random_hex(int bytes) {
    unsigned char data[16] = {};
    bytes = bytes > 16 ? 16 : bytes;
    if (RAND_bytes(data, bytes) != 1)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < bytes; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

// The dates of the permissions' validity, as XML dates in UTC.
std::string xml_date(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

bool add_extension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
    // X509_add_ext stores a copy, so the extension made here is still freed on return. The
    // position -1 appends it.
    Extension extension(X509V3_EXT_conf_nid(nullptr, context, nid, value));
    return extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// A certificate of the key under the common name, signed by the issuer (the certificate itself
// when issuer is null: the CA).
Certificate make_certificate(const std::string& common_name, EVP_PKEY* key, X509* issuer,
                             EVP_PKEY* issuer_key) {
    Certificate certificate(X509_new());
    if (certificate == nullptr)
        return nullptr;
    X509* c = certificate.get();
    const bool ca = issuer == nullptr;
    unsigned char serial[16] = {};
    if (RAND_bytes(serial, sizeof serial) != 1)
        return nullptr;
    // With the top bit clear the serial number fits 16 bytes in DER; a set bit would need a
    // leading zero byte to stay positive. A first byte of 0xFF becomes 0x7F.
    serial[0] &= 0x7F;
    Number number(BN_bin2bn(serial, sizeof serial, nullptr));
    // This points into the certificate and is not freed apart from it. The entries below edit the
    // subject in place, and for the CA they have to be there before the same name is copied as the
    // issuer.
    X509_NAME* name = X509_get_subject_name(c);
    // The chain stops at the first failure, so number is tested before it is used. The start lies
    // a day (86400 seconds) back, so a computer whose clock is somewhat behind still accepts the
    // certificate.
    if (X509_set_version(c, X509_VERSION_3) != 1 || number == nullptr ||
        BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(c)) == nullptr ||
        X509_gmtime_adj(X509_getm_notBefore(c), -86400) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(c), kValidDays, 0, nullptr) == nullptr ||
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(kOrganisation), -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                                   0) != 1 ||
        X509_set_issuer_name(c, ca ? name : X509_get_subject_name(issuer)) != 1 ||
        X509_set_pubkey(c, key) != 1) {
        return nullptr;
    }
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, ca ? c : issuer, c, nullptr, nullptr, 0);
    // The order matters: "hash" digests the public key set above, and "keyid:always" reads the
    // issuer's subject key identifier, which for the CA is the extension added just before it.
    if (!add_extension(c, &context, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE") ||
        !add_extension(c, &context, NID_key_usage,
                       ca ? "critical,keyCertSign,cRLSign,digitalSignature" : "critical,digitalSignature") ||
        !add_extension(c, &context, NID_subject_key_identifier, "hash") ||
        !add_extension(c, &context, NID_authority_key_identifier, "keyid:always")) {
        return nullptr;
    }
    // Signing comes last, since any later change to the certificate would break the signature. The
    // call returns the signature's size, so zero and below are failures.
    if (X509_sign(c, ca ? key : issuer_key, EVP_sha256()) <= 0)
        return nullptr;
    return certificate;
}

// What write puts into a memory buffer, as text.
template <typename Write>
bool written_text(Write&& write, std::string& out) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr || !write(bio.get()))
        return false;
    char* data = nullptr;
    // The data belongs to the buffer, which is freed on return, so it is copied into out. An empty
    // result counts as a failure.
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || data == nullptr)
        return false;
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

// The document signed by the CA in S/MIME form (detached signature over the text as text/plain),
// as the access control plugin reads the governance and the permissions.
bool sign_document(const std::string& text, X509* ca, EVP_PKEY* ca_key, std::string& out) {
    // With PKCS7_STREAM the signing is finished only while SMIME_write_PKCS7 reads the content. So
    // content must stay alive and unread until then, and both calls must get the same flags.
    constexpr int kFlags = PKCS7_DETACHED | PKCS7_TEXT | PKCS7_STREAM;
    // The buffer is a read-only view of text, not a copy, so text has to outlive it.
    Bio content(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (content == nullptr)
        return false;
    Signed document(PKCS7_sign(ca, ca_key, nullptr, content.get(), kFlags));
    return document != nullptr &&
           written_text(
               [&](BIO* bio) { return SMIME_write_PKCS7(bio, document.get(), content.get(), kFlags) == 1; },
               out);
}

// Participants must authenticate, and joining, reading and writing are checked against the
// permissions. SIGN authenticates the RTPS messages without encrypting them, and the topic rule
// adds no protection of its own to the data. A change here reaches new identities only, as an
// existing folder keeps its signed copy.
std::string governance_text() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<dds xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
           "  <domain_access_rules>\n"
           "    <domain_rule>\n"
           "      <domains><id_range><min>0</min><max>" +
           std::to_string(kLastDomain) +
           "</max></id_range></domains>\n"
           "      <allow_unauthenticated_participants>false</allow_unauthenticated_participants>\n"
           "      <enable_join_access_control>true</enable_join_access_control>\n"
           "      <discovery_protection_kind>SIGN</discovery_protection_kind>\n"
           "      <liveliness_protection_kind>SIGN</liveliness_protection_kind>\n"
           "      <rtps_protection_kind>SIGN</rtps_protection_kind>\n"
           "      <topic_access_rules>\n"
           "        <topic_rule>\n"
           "          <topic_expression>*</topic_expression>\n"
           "          <enable_discovery_protection>true</enable_discovery_protection>\n"
           "          <enable_liveliness_protection>true</enable_liveliness_protection>\n"
           "          <enable_read_access_control>true</enable_read_access_control>\n"
           "          <enable_write_access_control>true</enable_write_access_control>\n"
           "          <metadata_protection_kind>NONE</metadata_protection_kind>\n"
           "          <data_protection_kind>NONE</data_protection_kind>\n"
           "        </topic_rule>\n"
           "      </topic_access_rules>\n"
           "    </domain_rule>\n"
           "  </domain_access_rules>\n"
           "</dds>\n";
}

// The subject must be the certificate's subject name, or the grant does not apply to the
// participant. What the allow rule does not cover falls to DENY, such as domain 231 or a topic
// outside kTopics.
std::string permissions_text(const std::string& subject, const std::string& grant) {
    const std::time_t now = std::time(nullptr);
    const std::string domains =
        "<domains><id_range><min>0</min><max>" + std::to_string(kLastDomain) + "</max></id_range></domains>";
    const std::string topics = std::string("<topics><topic>") + kTopics + "</topic></topics>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<dds xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
           "  <permissions>\n"
           "    <grant name=\"" +
           grant +
           "\">\n"
           "      <subject_name>" +
           subject +
           "</subject_name>\n"
           "      <validity><not_before>" +
           xml_date(now - 86400) + "</not_before><not_after>" + xml_date(now + kValidDays * 86400) +
           "</not_after></validity>\n"
           "      <allow_rule>\n"
           "        " +
           domains +
           "\n"
           "        <publish>" +
           topics +
           "</publish>\n"
           "        <subscribe>" +
           topics +
           "</subscribe>\n"
           "      </allow_rule>\n"
           "      <default>DENY</default>\n"
           "    </grant>\n"
           "  </permissions>\n"
           "</dds>\n";
}

// Writes a new file readable by this user alone, and makes sure it is on the disk.
bool write_new_file(const std::string& path, const std::string& data, std::string& error) {
    // O_EXCL makes an existing file an error instead of overwriting it, and O_NOFOLLOW refuses a
    // symbolic link. The mode is given at creation, so at no moment do others have access to the
    // file.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = system_error("cannot create", path);
        return false;
    }
    std::size_t done = 0;
    // One write may take only part of the data: after 1000 of 1500 bytes, the next turn writes the
    // remaining 500. An interrupted call is tried again.
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too, otherwise the loop could turn forever without getting on.
        if (n <= 0) {
            error = system_error("cannot write", path);
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must be on the disk before ensure_identity renames the folder, or a power cut could
    // leave the final folder with empty or partial files.
    if (fsync(fd) != 0) {
        error = system_error("cannot write", path);
        close(fd);
        return false;
    }
    if (close(fd) != 0) {
        error = system_error("cannot write", path);
        return false;
    }
    return true;
}

// Syncing a folder puts its entries on the disk, which syncing the files does not promise. It is a
// best effort: failures are not reported.
void sync_folder(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Creates the folder and any missing parents (new ones readable by this user alone).
bool make_folders(const std::string& path, std::string& error) {
    // The search starts at 1 to step over the root slash. "/a/b" gives "/a" first, then, with no
    // slash left, the whole path, after which the loop ends. Folders that exist already are passed
    // over.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = system_error("cannot create the folder", part);
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

// Removes a temporary identity folder of this process (its files, then itself).
void remove_folder(const std::string& path) {
    // Only plain entries are removed, which is enough as make_identity makes no subfolders. Errors
    // are ignored, and rmdir removes the folder only once it is empty.
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlink(join(path, entry->d_name).c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

// Makes the whole identity in the (empty) folder.
bool make_identity(const std::string& folder, std::string& error) {
    const passwd* entry = getpwuid(geteuid());
    const std::string user = name_part(entry != nullptr ? entry->pw_name : nullptr);
    // The random id goes into both common names, so two identities of users with the same name can
    // be told apart.
    const std::string id = random_hex(8);
    // The CA key only signs, while the second key is the participant's own. P-256 is one of the
    // key types the DDS Security authentication plugin accepts.
    Key ca_key(EVP_EC_gen("P-256"));
    Key key(EVP_EC_gen("P-256"));
    if (id.empty() || ca_key == nullptr || key == nullptr) {
        error = openssl_error("cannot make the keys");
        return false;
    }
    Certificate ca = make_certificate("QuarnSim-CA-" + user + "-" + id, ca_key.get(), nullptr, nullptr);
    const std::string common_name = "QuarnSim-" + user + "-" + id;
    // A failed CA leaves this null as well, so the single test below covers both certificates.
    Certificate certificate =
        ca != nullptr ? make_certificate(common_name, key.get(), ca.get(), ca_key.get()) : nullptr;
    if (certificate == nullptr) {
        error = openssl_error("cannot make the certificates");
        return false;
    }
    const std::string governance = governance_text();
    // The text runs in the reverse order of the entries: make_certificate adds O and then CN, and
    // the usual text form of such a name starts with the last.
    const std::string permissions =
        permissions_text(std::string("CN=") + common_name + ",O=" + kOrganisation, common_name);
    std::string ca_pem, ca_key_pem, certificate_pem, key_pem, governance_signed, permissions_signed;
    const auto write_certificate = [](X509* c) {
        return [c](BIO* bio) { return PEM_write_bio_X509(bio, c) == 1; };
    };
    const auto write_key = [](EVP_PKEY* k) {
        return [k](BIO* bio) {
            return PEM_write_bio_PrivateKey(bio, k, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        };
    };
    // All texts are made before the first file is written, so a failure up to here leaves the
    // folder empty.
    if (!written_text(write_certificate(ca.get()), ca_pem) ||
        !written_text(write_key(ca_key.get()), ca_key_pem) ||
        !written_text(write_certificate(certificate.get()), certificate_pem) ||
        !written_text(write_key(key.get()), key_pem) ||
        !sign_document(governance, ca.get(), ca_key.get(), governance_signed) ||
        !sign_document(permissions, ca.get(), ca_key.get(), permissions_signed)) {
        error = openssl_error("cannot write the identity");
        return false;
    }
    const std::pair<const char*, const std::string*> files[] = {
        {kCaCertificate, &ca_pem},        {kCaKey, &ca_key_pem},
        {kCertificate, &certificate_pem}, {kPrivateKey, &key_pem},
        {kGovernanceText, &governance},   {kGovernance, &governance_signed},
        {kPermissionsText, &permissions}, {kPermissions, &permissions_signed}};
    for (const auto& [name, data] : files) {
        if (!write_new_file(join(folder, name), *data, error))
            return false;
    }
    sync_folder(folder);
    return true;
}

// Checks an existing identity folder: this user's, readable by this user alone (narrowed when
// wider), with every file the participant needs.
bool use_identity(const std::string& folder, IdentityFiles& files, std::string& error) {
    struct stat info {};
    // stat follows symbolic links, so the path may be a link to a folder; the owner and mode
    // checked below are those of the folder itself.
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "the identity folder " + folder + " is not a folder";
        return false;
    }
    if (info.st_uid != geteuid()) {
        error = "the identity folder " + folder + " belongs to another user";
        return false;
    }
    // The mask 077 picks out the group's and others' rights: 0755 leaves 055 and is narrowed,
    // while 0700 leaves 0 and is not touched.
    if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
        error = system_error("cannot make readable by this user alone the identity folder", folder);
        return false;
    }
    // The paths are filled in before the files are looked for, so files means something only when
    // this returns true.
    files.folder = folder;
    files.ca_certificate = join(folder, kCaCertificate);
    files.certificate = join(folder, kCertificate);
    files.private_key = join(folder, kPrivateKey);
    files.governance = join(folder, kGovernance);
    files.permissions = join(folder, kPermissions);
    // Each path must lead to a regular file; the contents are not read here.
    for (const std::string* path : {&files.ca_certificate, &files.certificate, &files.private_key,
                                    &files.governance, &files.permissions}) {
        struct stat file {};
        if (stat(path->c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
            error = "the identity file " + *path + " is missing";
            return false;
        }
    }
    return true;
}

}  // namespace

std::string identity_folder() {
    // The variable comes first and is returned as it stands; ensure_identity refuses it when it is
    // not absolute. A relative XDG_DATA_HOME is passed over, as its specification asks.
    const char* named = std::getenv(kIdentityVariable);
    if (named != nullptr && named[0] != '\0')
        return named;
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string base =
        data != nullptr && data[0] == '/' ? std::string(data) : home_folder() + "/.local/share";
    return base + "/Dorvan plc/Quarn Emulator/DdsIdentity";
}

bool ensure_identity(const std::string& folder, IdentityFiles& files, std::string& error) {
    if (folder.empty() || folder.front() != '/') {
        error = "the identity folder \"" + folder + "\" is not an absolute path";
        return false;
    }
    std::string path = folder;
    // With a slash left at the end, the temporary name would land inside the folder that does not
    // exist yet instead of beside it. "/" itself is kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat info {};
    // Only a path that surely does not exist leads to a new identity. lstat also finds a link that
    // leads nowhere, which use_identity then reports, as it does a path that cannot be looked at.
    if (lstat(path.c_str(), &info) == 0 || errno != ENOENT)
        return use_identity(path, files, error);

    // Made in a folder of its own beside the final one, then renamed into place at once: a program
    // starting at the same moment either finds the whole identity or none, and when two make one,
    // the first rename wins and the other program uses that identity.
    const std::size_t slash = path.rfind('/');
    // For "/id" the last slash is at 0 and the part before it would be empty, so the root is named
    // outright.
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (!make_folders(parent, error))
        return false;
    std::string pattern = path + ".new-XXXXXX";
    // mkdtemp writes the chosen name over the X's in pattern and creates the folder for this user
    // alone. Lying beside the final path, it is on the same file system, which rename needs.
    if (mkdtemp(pattern.data()) == nullptr) {
        error = system_error("cannot create a folder beside", path);
        return false;
    }
    const std::string temporary = pattern;
    if (!make_identity(temporary, error)) {
        remove_folder(temporary);
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        // remove_folder may change errno, so the reason is kept and put back before system_error
        // reads it.
        const int reason = errno;
        remove_folder(temporary);
        // These two codes mean that a folder with files is already there: another program was
        // first. Its identity is then used by the check at the end.
        if (reason != EEXIST && reason != ENOTEMPTY) {
            errno = reason;
            error = system_error("cannot move the new identity to", path);
            return false;
        }
    } else {
        sync_folder(parent);
    }
    return use_identity(path, files, error);
}

void set_security_properties(dds_qos_t* qos, const IdentityFiles& files) {
    const std::string plugins = DVDCOM_SECURITY_PLUGIN_DIR;
    const auto plugin = [&](const char* name) {
        // With a folder "/opt/dds" the name "dds_security_auth" becomes
        // "/opt/dds/libdds_security_auth.so"; without one the bare name is left for the loader to
        // search.
        return plugins.empty() ? std::string(name) : plugins + "/lib" + name + ".so";
    };
    const auto file = [](const std::string& path) { return "file:" + path; };
    // The one CA serves twice, for checking the certificates of other participants and for
    // checking the signatures of the governance and permissions.
    const std::pair<const char*, std::string> properties[] = {
        {"dds.sec.auth.library.path", plugin("dds_security_auth")},
        {"dds.sec.auth.library.init", "init_authentication"},
        {"dds.sec.auth.library.finalize", "finalize_authentication"},
        {"dds.sec.crypto.library.path", plugin("dds_security_crypto")},
        {"dds.sec.crypto.library.init", "init_crypto"},
        {"dds.sec.crypto.library.finalize", "finalize_crypto"},
        {"dds.sec.access.library.path", plugin("dds_security_ac")},
        {"dds.sec.access.library.init", "init_access_control"},
        {"dds.sec.access.library.finalize", "finalize_access_control"},
        {"dds.sec.auth.identity_ca", file(files.ca_certificate)},
        {"dds.sec.auth.identity_certificate", file(files.certificate)},
        {"dds.sec.auth.private_key", file(files.private_key)},
        {"dds.sec.access.permissions_ca", file(files.ca_certificate)},
        {"dds.sec.access.governance", file(files.governance)},
        {"dds.sec.access.permissions", file(files.permissions)},
    };
    // dds_qset_prop copies the name and value, so the strings may go away when this returns.
    for (const auto& [name, value] : properties)
        dds_qset_prop(qos, name, value.c_str());
}

}  // namespace dvdcom
