#pragma once

/** The build settings: CMake cache variables compiled into the program.

    Their values are defined in one small file that CMake writes from
    source/BuildSettings.cpp.in. hub_core carries the values of the plain build, so the
    app, the tools and the tests share them; a hub variant (velt_add_hub_variant in the
    top-level CMakeLists.txt) links a definition file of its own, and the linker then never
    takes the plain build's values out of the library. A variant is therefore a relink,
    not a second build of the framework.
*/
namespace velt::build
{
/** Host (and optional ":port") of the update server; empty switches updates off. */
extern const char* const updateHost;

/** The catalog signer's RSA public keys, each "modulus-hex,exponent-hex", separated by ";";
    empty switches updates off. */
extern const char* const publicKey;

/** The address of the support link. */
extern const char* const supportEmail;

/** The hub's own version. */
extern const char* const hubVersion;

/** Where the shared "Applications" and "Library" folders are: empty for the system's
    own ("/Applications", "/Library"), a relative path for a folder below the home folder
    (for a demo that must not touch the machine), or an absolute path. */
extern const char* const sharedRoot;
}
