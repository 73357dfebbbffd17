#!/usr/bin/python3
"""Whether SPDX 2.3 JSON documents hold the NTIA's minimum elements of a
software bill of materials: for every package a supplier, a name, a
version and a unique identifier; the relationships between them; the
document's author and its time.

    ntia_minimum_elements.py DOCUMENT...
"""
import json
import sys


def missing(document):
    problems = []
    info = document.get("creationInfo", {})
    if not any(c.startswith(("Organization:", "Person:")) for c in info.get("creators", [])):
        problems.append("no author of the document (creationInfo.creators)")
    if not info.get("created"):
        problems.append("no time (creationInfo.created)")
    packages = document.get("packages", [])
    if not packages:
        problems.append("no package")
    ids = [p.get("SPDXID") for p in packages]
    if len(set(ids)) != len(ids):
        problems.append("two packages share an SPDXID")
    for package in packages:
        name = package.get("name", "?")
        for field in ("name", "versionInfo", "SPDXID"):
            if not package.get(field) or package.get(field) == "NOASSERTION":
                problems.append(f"package {name}: no {field}")
        supplier = package.get("supplier", "")
        if not supplier.startswith(("Organization: ", "Person: ")):
            problems.append(f"package {name}: no supplier")
    related = {r.get("relatedSpdxElement") for r in document.get("relationships", [])}
    related |= {r.get("spdxElementId") for r in document.get("relationships", [])}
    for package_id in ids:
        if package_id not in related:
            problems.append(f"package {package_id} is in no relationship")
    return problems


def main(paths):
    failed = False
    for path in paths:
        with open(path, encoding="utf-8") as file:
            problems = missing(json.load(file))
        for problem in problems:
            print(f"{path}: {problem}")
        failed = failed or bool(problems)
        if not problems:
            print(f"{path}: the NTIA minimum elements are there")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main(sys.argv[1:])
