"""What the release build is made on, for the tests that check what its
package and tarball need of a user's system.

The release is built on Debian 12 (glibc 2.36, GCC 12) and serves every
system from Ubuntu 22.04 (glibc 2.35) on. A build on a newer system (Debian
13's or unstable's, with their JUCE) links that system's newer symbol
versions, so those bounds say nothing about it: the tests report them as not
applying there instead of failing.
"""

import os

RELEASE_BUILDER = "Debian 12"
RELEASE_BUILDER_GLIBC = (2, 36)


def glibc_of(version):
    """(major, minor) of a glibc version such as '2.41' or a libc6 package's '2.35-0ubuntu3'."""
    return tuple(int(x) for x in version.split("-")[0].split(".")[:2])


def build_machine_glibc():
    return glibc_of(os.confstr("CS_GNU_LIBC_VERSION").split()[1])


def newer_than_release_builder():
    """Why the release's bounds do not apply to this build, or None where they do."""
    own = build_machine_glibc()
    if own <= RELEASE_BUILDER_GLIBC:
        return None
    return (f"this machine's glibc {'.'.join(map(str, own))} is newer than the release build's "
            f"({RELEASE_BUILDER}, glibc {'.'.join(map(str, RELEASE_BUILDER_GLIBC))})")
