#pragma once

#include <string>

// The certificates of the HTTPS fakes: a CA made for this test process, and a certificate for
// 127.0.0.1 that it signed. Made on first use with the openssl command, in a temporary folder that
// lasts as long as the process. A client trusts the fakes through the CA alone, as a user's program
// trusts a service through the bundle that SSL_CERT_FILE names.
struct TestCertificates {
    std::string ca_file;
    std::string certificate_file;
    std::string key_file;  // of certificate_file
};

const TestCertificates& test_certificates();

// A certificate for 127.0.0.1 that no CA signed, with its key, made in `folder` (no ca_file).
TestCertificates self_signed_certificate(const std::string& folder);

// The CA bundle of the test CA, as the program takes it at start: SSL_CERT_FILE names it while the
// settings are read.
std::string ca_file_from_ssl_cert_file();
