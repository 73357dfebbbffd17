# Writes the software bill of materials of a build that carries a static
# Qt, as an SPDX 2.3 JSON document: the project and its version, the Qt
# linked into it (its version and the Debian source package it was built
# from) with the libraries Qt bundles, each one's licence, and, for the copy
# shipped next to a package, that package's checksum.
#
#   cmake -DOUT=FILE -DVERSION=V -DORIGIN=QT_PREFIX/ostrel-qt-origin.json
#         [-DARTEFACT=PACKAGE_FILE] -P packaging/sbom.cmake
#
# ORIGIN is written by scripts/self-contained/build-qt.sh. Its time is
# SOURCE_DATE_EPOCH's where that is set, so that the document is as
# reproducible as the package it describes.
cmake_minimum_required(VERSION 3.25)
foreach(required IN ITEMS OUT VERSION ORIGIN)
    if(NOT ${required})
        message(FATAL_ERROR "sbom.cmake needs -D${required}=...")
    endif()
endforeach()
file(READ "${ORIGIN}" origin)
string(JSON qt_version GET "${origin}" qtVersion)
string(JSON debian_package GET "${origin}" debianSourcePackage)
string(JSON debian_version GET "${origin}" debianVersion)

set(authors "The Ostrel Browser Tunnel authors")
set(subject "ostrel-browser-tunnel-${VERSION}")
set(namespace_part "${subject}")
if(ARTEFACT)
    get_filename_component(artefact_name "${ARTEFACT}" NAME)
    file(SHA256 "${ARTEFACT}" artefact_sha256)
    file(SHA1 "${ARTEFACT}" artefact_sha1)
    set(subject "${artefact_name}")
    set(namespace_part "${artefact_name}-${artefact_sha256}")
endif()
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)

# One package of the document.
function(spdx_package out id name version supplier download licence)
    set(package "{}")
    string(JSON package SET "${package}" SPDXID "\"SPDXRef-${id}\"")
    string(JSON package SET "${package}" name "\"${name}\"")
    string(JSON package SET "${package}" versionInfo "\"${version}\"")
    string(JSON package SET "${package}" supplier "\"${supplier}\"")
    string(JSON package SET "${package}" downloadLocation "\"${download}\"")
    string(JSON package SET "${package}" filesAnalyzed false)
    string(JSON package SET "${package}" licenseConcluded "\"${licence}\"")
    string(JSON package SET "${package}" licenseDeclared "\"${licence}\"")
    string(JSON package SET "${package}" copyrightText "\"NOASSERTION\"")
    set(${out} "${package}" PARENT_SCOPE)
endfunction()

function(spdx_relationship out from type to)
    set(relationship "{}")
    string(JSON relationship SET "${relationship}" spdxElementId "\"${from}\"")
    string(JSON relationship SET "${relationship}" relationshipType "\"${type}\"")
    string(JSON relationship SET "${relationship}" relatedSpdxElement "\"${to}\"")
    set(${out} "${relationship}" PARENT_SCOPE)
endfunction()

set(packages "[]")
set(relationships "[]")
set(index 0)
macro(add_package id)
    spdx_package(package ${id} ${ARGN})
    string(JSON packages SET "${packages}" ${index} "${package}")
    math(EXPR index "${index} + 1")
endmacro()
set(relationship_index 0)
macro(add_relationship from type to)
    spdx_relationship(relationship "${from}" ${type} "${to}")
    string(JSON relationships SET "${relationships}" ${relationship_index} "${relationship}")
    math(EXPR relationship_index "${relationship_index} + 1")
endmacro()

# The project: its programs are MIT; what ships also carries Qt and what
# Qt bundles, under their licences.
add_package(Package-ostrel-browser-tunnel ostrel-browser-tunnel "${VERSION}"
    "Organization: ${authors} (browser-tunnel@ostrel.org)" "NOASSERTION" "MIT")
string(JSON packages SET "${packages}" 0 licenseComments
    "\"The programs are MIT; they link Qt and the libraries it bundles statically, under the licences of those packages.\"")
string(JSON packages SET "${packages}" 0 externalRefs
    "[{\"referenceCategory\":\"PACKAGE-MANAGER\",\"referenceType\":\"purl\",\"referenceLocator\":\"pkg:generic/ostrel-browser-tunnel@${VERSION}\"}]")
if(ARTEFACT)
    string(JSON packages SET "${packages}" 0 packageFileName "\"${artefact_name}\"")
    string(JSON packages SET "${packages}" 0 checksums
        "[{\"algorithm\":\"SHA256\",\"checksumValue\":\"${artefact_sha256}\"},{\"algorithm\":\"SHA1\",\"checksumValue\":\"${artefact_sha1}\"}]")
endif()

# Qt, as built from Debian's source package: Debian's version names the
# patches it carries, which is what a Debian security advisory names.
string(REPLACE "+" "%2B" debian_version_purl "${debian_version}")
add_package(Package-qtbase qtbase "${qt_version}" "Organization: The Qt Company"
    "https://download.qt.io/archive/qt/" "LGPL-3.0-only")
string(JSON packages SET "${packages}" 1 sourceInfo
    "\"Built statically from the Debian source package ${debian_package} ${debian_version} (QtCore, QtNetwork).\"")
string(JSON packages SET "${packages}" 1 externalRefs
    "[{\"referenceCategory\":\"PACKAGE-MANAGER\",\"referenceType\":\"purl\",\"referenceLocator\":\"pkg:deb/debian/${debian_package}@${debian_version_purl}?arch=source\"}]")
add_relationship(SPDXRef-Package-ostrel-browser-tunnel STATIC_LINK SPDXRef-Package-qtbase)

# What Qt bundles, built into it.
string(JSON bundled_count LENGTH "${origin}" bundled)
math(EXPR bundled_last "${bundled_count} - 1")
foreach(i RANGE ${bundled_last})
    string(JSON name GET "${origin}" bundled ${i} name)
    string(JSON version GET "${origin}" bundled ${i} version)
    string(JSON licence GET "${origin}" bundled ${i} licenseId)
    string(MAKE_C_IDENTIFIER "${name}" id)
    string(REPLACE "_" "-" id "${id}")
    add_package(Package-qtbase-${id} "${name}" "${version}" "Organization: The Qt Company"
        "NOASSERTION" "${licence}")
    add_relationship(SPDXRef-Package-qtbase CONTAINS SPDXRef-Package-qtbase-${id})
endforeach()

set(document "{}")
string(JSON document SET "${document}" spdxVersion "\"SPDX-2.3\"")
string(JSON document SET "${document}" dataLicense "\"CC0-1.0\"")
string(JSON document SET "${document}" SPDXID "\"SPDXRef-DOCUMENT\"")
string(JSON document SET "${document}" name "\"${subject}\"")
string(JSON document SET "${document}" documentNamespace
    "\"https://ostrel.org/spdxdocs/${namespace_part}\"")
string(JSON document SET "${document}" creationInfo
    "{\"created\":\"${created}\",\"creators\":[\"Organization: ${authors}\",\"Tool: ostrel-browser-tunnel packaging/sbom.cmake\"]}")
string(JSON document SET "${document}" documentDescribes "[\"SPDXRef-Package-ostrel-browser-tunnel\"]")
string(JSON document SET "${document}" packages "${packages}")
add_relationship(SPDXRef-DOCUMENT DESCRIBES SPDXRef-Package-ostrel-browser-tunnel)
string(JSON document SET "${document}" relationships "${relationships}")
file(WRITE "${OUT}" "${document}\n")
