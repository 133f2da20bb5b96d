"""Reads the URL table and answers what Python's urllib.parse makes of it, as JSON on standard output."""
import json
import sys
from urllib.parse import parse_qsl, quote, unquote, urlsplit


def main():
    with open(sys.argv[1], encoding="utf-8") as table_file:
        table = json.load(table_file)
    safe = table["safe"]
    urls = []
    for text in table["urls"]:
        parts = urlsplit(text)
        urls.append({
            "url": text,
            "scheme": parts.scheme,
            "host": parts.hostname,
            "port": parts.port,
            "path": unquote(parts.path),
            "query": parts.query,
            "items": [[name, value] for name, value in parse_qsl(parts.query, keep_blank_values=True)],
            "fragment": unquote(parts.fragment),
        })
    references = []
    for text in table["references"]:
        parts = urlsplit(text)
        references.append({"reference": text, "scheme": parts.scheme, "authority": parts.netloc, "path": parts.path,
                           "query": parts.query, "fragment": parts.fragment})
    texts = []
    for text in table["texts"]:
        texts.append({
            "text": text,
            "path": quote(text, safe=safe["path"]),
            "queryItem": quote(text, safe=safe["queryItem"]),
            "fragment": quote(text, safe=safe["fragment"]),
        })
    queries = [
        {"query": query, "items": [[name, value] for name, value in parse_qsl(query, keep_blank_values=True)]}
        for query in table["queries"]
    ]
    json.dump({"urls": urls, "references": references, "texts": texts, "queries": queries}, sys.stdout)


if __name__ == "__main__":
    main()
