// The firmware upgrade's algorithms: the pre-signed URL signature against
// the published example, the cloud's verification of it, the meta-file scans
// and the software-version split.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "simulator/fwcloud/sigv4.h"
#include "fota/fota.h"

namespace {

const sigv4::Key kExampleKey{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                             "us-east-1", "s3"};
const char* kExampleHost = "examplebucket.s3.amazonaws.com";
const char* kExampleQuery =
    "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-"
    "east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-"
    "SignedHeaders=host";
const char* kExampleSignature = "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404";
const time_t kExampleTime = 1369353600;  // 2013-05-24T00:00:00Z

TEST(SigV4, PublishedPresignedUrlExample) {
    std::string canonical =
        sigv4::canonicalRequest("GET", "/test.txt", kExampleQuery, kExampleHost);
    EXPECT_EQ(std::string("GET\n/test.txt\n") + kExampleQuery +
                  "\nhost:examplebucket.s3.amazonaws.com\n\nhost\nUNSIGNED-PAYLOAD",
              canonical);
    std::string toSign =
        sigv4::stringToSign("20130524T000000Z", "20130524/us-east-1/s3/aws4_request", canonical);
    EXPECT_EQ(0u, toSign.find("AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/"
                              "aws4_request\n"));
    EXPECT_EQ(kExampleSignature, sigv4::signature(kExampleKey, "20130524", toSign));

    sigv4::Presigned p =
        sigv4::presign(kExampleKey, kExampleHost, "/test.txt", kExampleTime, 86400);
    EXPECT_EQ(std::string(kExampleQuery) + "&X-Amz-Signature=" + kExampleSignature, p.query);
    EXPECT_EQ("AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request", p.credential);
    EXPECT_EQ(kExampleSignature, p.signature);
}

// The device builds the URL in its own parameter order with the values as
// the meta file gave them: the verifier sorts and re-encodes.
std::string deviceQuery(const std::string& signature, const std::string& date = "20130524T000000Z",
                        const std::string& expires = "86400") {
    return "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Expires=" + expires +
           "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
           "&X-Amz-SignedHeaders=host&X-Amz-Date=" +
           date + "&X-Amz-Signature=" + signature;
}

TEST(SigV4, VerifierAcceptsTheDevicesCopyAndRefusesTampering) {
    auto verify = [](const std::string& query, time_t now, const std::string& path = "/test.txt",
                     const std::string& host = kExampleHost) {
        return sigv4::verify(kExampleKey, host, path, query, now);
    };
    EXPECT_EQ("", verify(deviceQuery(kExampleSignature), kExampleTime + 10));
    EXPECT_EQ("", verify(deviceQuery(kExampleSignature), kExampleTime + 86400));
    EXPECT_EQ("expired", verify(deviceQuery(kExampleSignature), kExampleTime + 86401));
    EXPECT_EQ("expired", verify(deviceQuery(kExampleSignature), kExampleTime - 3600));

    std::string flipped = kExampleSignature;
    flipped[5] = flipped[5] == 'a' ? 'b' : 'a';
    EXPECT_EQ("signature does not match", verify(deviceQuery(flipped), kExampleTime));
    // A longer validity, another object, another host: the signature no longer holds.
    EXPECT_EQ("signature does not match",
              verify(deviceQuery(kExampleSignature, "20130524T000000Z", "604800"), kExampleTime));
    EXPECT_EQ("signature does not match",
              verify(deviceQuery(kExampleSignature), kExampleTime, "/other.txt"));
    EXPECT_EQ("signature does not match",
              verify(deviceQuery(kExampleSignature), kExampleTime, "/test.txt", "evil.example"));
    // Another key, a second signature, a missing or odd parameter.
    sigv4::Key other = kExampleKey;
    other.secret = "another secret";
    EXPECT_NE("", sigv4::verify(other, kExampleHost, "/test.txt", deviceQuery(kExampleSignature),
                                kExampleTime));
    EXPECT_NE("", verify(deviceQuery(kExampleSignature) + "&X-Amz-Signature=" + kExampleSignature,
                         kExampleTime));
    EXPECT_NE("", verify(kExampleQuery, kExampleTime));
    EXPECT_NE("", verify(deviceQuery(kExampleSignature, "2013-05-24"), kExampleTime));
    EXPECT_NE("", verify(deviceQuery(kExampleSignature, "20130524T000000Z", "-1"), kExampleTime));
    EXPECT_NE("", verify(deviceQuery(kExampleSignature) + "&x=%zz", kExampleTime));
    // An extra parameter is part of what was signed.
    EXPECT_EQ("signature does not match",
              verify(deviceQuery(kExampleSignature) + "&response-content-type=x", kExampleTime));
}

// A URL signed in 2040 (past 2^31 seconds, where a 32-bit time_t ends) is
// dated, checked and expires as any other.
TEST(SigV4, DatesBeyond2038) {
    const time_t when = 2218400000;  // 2040-04-18T22:13:20Z
    EXPECT_EQ("20400418T221320Z", sigv4::amzDate(when));
    sigv4::Presigned p = sigv4::presign(kExampleKey, kExampleHost, "/test.txt", when, 3600);
    EXPECT_NE(std::string::npos, p.query.find("X-Amz-Date=20400418T221320Z")) << p.query;
    EXPECT_EQ("", sigv4::verify(kExampleKey, kExampleHost, "/test.txt", p.query, when + 3600));
    EXPECT_EQ("expired",
              sigv4::verify(kExampleKey, kExampleHost, "/test.txt", p.query, when + 3601));
}

// The cloud stand-in's meta document, as section by section the device scans it.
const char* kMeta =
    "{\"meta_file\":\"{\\\"imgurl\\\":\\\"https://127.0.0.1:18443/fw/NX5150/"
    "firmwareImg-V1.21-ABCD.8-C0.zip\\\",\\\"version\\\":\\\"V1.21(ABCD.8)C0\\\"}\","
    "\"Expires\":\"3600\",\"Credential\":\"AKIDEXAMPLE%2F20240501%2Fus-east-1%2Fs3%2Faws4_"
    "request\",\"Date\":\"20240501T120000Z\",\"Signature\":\"5f2b0c7e\",\"ReleaseDate\":"
    "\"2024-05-01\",\"FWSize\":\"31457280\",\"Description\":\"Security fixes\",\"ExFWVersion\":"
    "\"V1.21(ABCD.8)C0\"}";

TEST(FotaScan, ImageLocationAndKeys) {
    FotaDescriptor d{};
    ASSERT_TRUE(wHttpFotaScanImage(kMeta, &d));
    EXPECT_STREQ("https://127.0.0.1:18443/fw/NX5150/firmwareImg-V1.21-ABCD.8-C0.zip", d.imgUrl);
    EXPECT_STREQ("V1.21(ABCD.8)C0", d.imgVersion);
    FotaSummary s{};
    wHttpFotaScanKeys(kMeta, &d, &s);
    EXPECT_STREQ("3600", d.expires);
    EXPECT_STREQ("AKIDEXAMPLE%2F20240501%2Fus-east-1%2Fs3%2Faws4_request", d.credential);
    EXPECT_STREQ("20240501T120000Z", d.date);
    EXPECT_STREQ("5f2b0c7e", d.signature);
    EXPECT_STREQ("2024-05-01", s.releaseDate);
    EXPECT_STREQ("31457280", s.fwSize);
    EXPECT_STREQ("Security", s.description);  // the first word only
    EXPECT_STREQ("V1.21(ABCD.8)C0", s.exFwVersion);
    EXPECT_STREQ("V1.21(ABCD.8)C0", d.exFwVersion);
}

TEST(FotaScan, FailuresAndQuirks) {
    FotaDescriptor d{};
    EXPECT_FALSE(wHttpFotaScanImage("", &d));
    EXPECT_FALSE(wHttpFotaScanImage("{\"status\":\"ok\",\"imgurl\":\"x\",\"version\":\"y\"}", &d));
    // "meta_file" without the version.
    EXPECT_FALSE(
        wHttpFotaScanImage("{\"meta_file\":\"{\\\"imgurl\\\":\\\"https://a/b\\\"}\"}", &d));
    // Any token beginning with "Date" is the date key; a key at the end has no value.
    FotaSummary s{};
    d = FotaDescriptor{};
    wHttpFotaScanKeys("{\"Dateline\":\"first\",\"Date\":\"second\",\"Expires\"}", &d, &s);
    EXPECT_STREQ("second", d.date);
    EXPECT_STREQ("", d.expires);
    // Only the first 1024 bytes take part in the key scan.
    std::string late = "{\"pad\":\"" + std::string(1100, 'x') + "\",\"Signature\":\"late\"}";
    d = FotaDescriptor{};
    wHttpFotaScanKeys(late.c_str(), &d, &s);
    EXPECT_STREQ("", d.signature);
    // An over-long value is cut at the field's capacity.
    std::string longUrl = "{\"meta_file\":\"{\\\"imgurl\\\":\\\"https://" + std::string(700, 'a') +
                          "\\\",\\\"version\\\":\\\"V\\\"}\"}";
    d = FotaDescriptor{};
    ASSERT_TRUE(wHttpFotaScanImage(longUrl.c_str(), &d));
    EXPECT_EQ(sizeof d.imgUrl - 1, strlen(d.imgUrl));
}

TEST(FotaScan, VersionSplit) {
    struct Case {
        const char* version;
        const char* fwid;
        const char* part;
        const char* code;
    };
    const Case cases[] = {
        {"V1.20(ABCD.7)C0", "&fwid=ABCD", "&version=7C0", "7C0"},
        {"V2.00(XYZ.1_2)B3", "&fwid=XYZ", "&version=12B3", "12B3"},
        {"V1.20.ABCD.7.C0", "&fwid=ABCD", "&version=7C0", "7C0"},  // no parentheses
        {"A.B.FW.1.2.3", "&fwid=FW", "&version=123", "123"},       // six pieces
        {"1.2.3", "&fwid=3", "&version=", ""},                     // missing pieces are empty
        {"", "&fwid=", "&version=", ""},
    };
    for (const Case& c : cases) {
        std::string fwid, part;
        char code[64] = "";
        wHttpFotaSplitVersion(c.version, &fwid, &part, code, sizeof code);
        EXPECT_EQ(c.fwid, fwid) << c.version;
        EXPECT_EQ(c.part, part) << c.version;
        EXPECT_STREQ(c.code, code) << c.version;
    }
    // The daemon-wide code keeps growing with each check, up to its size.
    char code[64] = "";
    std::string fwid, part;
    for (int i = 0; i < 30; ++i)
        wHttpFotaSplitVersion("V1.20(ABCD.7)C0", &fwid, &part, code, sizeof code);
    EXPECT_EQ(63u, strlen(code));
    EXPECT_EQ(0u, std::string(code).find("7C07C07C0"));
    EXPECT_EQ("&version=7C0", part);
}

}  // namespace
