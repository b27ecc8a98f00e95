#!/usr/bin/python3
"""Writes /legal/licenses_web.json: the npm packages whose code ships in the interface bundle.

The bundle's own list of package folders (written by the interface build) says which
packages are in it; each package's package.json says the rest. Locations are given relative
to the interface folder, so the list does not depend on where it was built.
"""

import argparse
import json
import os
import re
import sys

LICENSE_FILE = re.compile(r"^(licen[cs]e|copying)(\..*)?$", re.IGNORECASE)
AUTHOR = re.compile(r"^\s*([^<(]*?)\s*(?:<([^>]*)>)?\s*(?:\(([^)]*)\))?\s*$")


def fail(message):
    sys.exit(f"list_web_packages: {message}")


def read_json(path):
    try:
        with open(path, encoding="utf-8") as file:
            return json.load(file)
    except (OSError, ValueError) as error:
        fail(f"cannot read {path}: {error}")


def license_expression(manifest):
    license = manifest.get("license")
    if isinstance(license, dict):
        license = license.get("type")
    if not license and isinstance(manifest.get("licenses"), list):
        types = [item.get("type") for item in manifest["licenses"] if isinstance(item, dict)]
        license = " OR ".join(t for t in types if t)
    return license or "Unknown"


def repository_url(manifest):
    repository = manifest.get("repository")
    if isinstance(repository, dict):
        repository = repository.get("url")
    if not isinstance(repository, str) or not repository:
        return None
    url = repository.removeprefix("git+").removesuffix(".git")
    url = re.sub(r"^(git|ssh)://(git@)?", "https://", url)
    url = re.sub(r"^git@([^:]+):", r"https://\1/", url)
    if url.startswith("github:"):
        url = "https://github.com/" + url.removeprefix("github:")
    elif re.fullmatch(r"[\w.-]+/[\w.-]+", url):
        url = "https://github.com/" + url
    return url


def publisher(manifest):
    author = manifest.get("author")
    if isinstance(author, str):
        match = AUTHOR.match(author)
        author = {"name": match[1], "email": match[2], "url": match[3]} if match else {"name": author}
    if not isinstance(author, dict):
        return {}
    fields = {"publisher": author.get("name"), "email": author.get("email"), "url": author.get("url")}
    return {key: value for key, value in fields.items() if value}


def license_file(ui_dir, folder):
    names = sorted(name for name in os.listdir(os.path.join(ui_dir, folder)) if LICENSE_FILE.match(name))
    return f"{folder}/{names[0]}" if names else None


def entry(ui_dir, folder, manifest):
    item = {"licenses": license_expression(manifest)}
    repository = repository_url(manifest)
    if repository:
        item["repository"] = repository
    item.update(publisher(manifest))
    item["path"] = folder
    licence = license_file(ui_dir, folder)
    if licence:
        item["licenseFile"] = licence
    return item


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--ui", required=True, help="the interface folder (package.json, node_modules)")
    parser.add_argument("--bundled", required=True, help="the bundle's list of package folders")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    packages = {}
    own = read_json(os.path.join(args.ui, "package.json"))
    packages[f"{own['name']}@{own['version']}"] = {**entry(args.ui, ".", own), "private": True}

    folders = read_json(args.bundled)
    for folder in folders:
        if not folder.startswith("node_modules/") or ".." in folder.split("/"):
            fail(f"not a package folder: {folder}")
        manifest = read_json(os.path.join(args.ui, folder, "package.json"))
        packages[f"{manifest['name']}@{manifest['version']}"] = entry(args.ui, folder, manifest)

    with open(args.output, "w", encoding="utf-8") as out:
        json.dump(dict(sorted(packages.items())), out, indent=2, ensure_ascii=False)
        out.write("\n")


if __name__ == "__main__":
    main()
