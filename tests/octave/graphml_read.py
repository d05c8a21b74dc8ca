#!/usr/bin/env python3
"""Reads a GraphML file with Python's own XML parser, independently of the
toolbox that wrote it, checks what a network tool relies on, and prints the
graph as JSON for the Octave tests (read_graphml.m).

Checked: the XML is well formed; the root is <graphml> in the GraphML
namespace with one <graph> whose edgedefault is given; every <key> has an
id, a domain (for=) and attr.name/attr.type, and no two keys share an
attr.name (a reader that goes by names would mix them); every <data> names a declared
key of its element's domain; every value of a typed key parses as that type;
node ids are distinct; every edge joins two declared nodes.
Exit status 1 with a message on stderr when a check fails."""
import json
import sys
import xml.etree.ElementTree as ET

NS = "{http://graphml.graphdrawing.org/xmlns}"


def fail(message):
    sys.stderr.write("graphml_read: %s\n" % message)
    sys.exit(1)


def parse_value(kind, text, where):
    text = text or ""
    try:
        if kind in ("double", "float"):
            float(text)
        elif kind in ("int", "long"):
            int(text)
        elif kind == "boolean":
            if text not in ("true", "false"):
                raise ValueError(text)
    except ValueError:
        fail("%s: '%s' is not a %s" % (where, text, kind))
    return text


def main(path):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as err:
        fail("not well-formed XML: %s" % err)
    if root.tag != NS + "graphml":
        fail("root element is %s, not graphml in the GraphML namespace" % root.tag)
    keys = {}
    out = {"keys": [], "graph": [], "nodes": [], "edges": []}
    for key in root.findall(NS + "key"):
        kid, domain = key.get("id"), key.get("for")
        name, kind = key.get("attr.name"), key.get("attr.type")
        if not kid or domain not in ("graph", "node", "edge", "all") or not name or not kind:
            fail("key %r lacks id, for, attr.name or attr.type" % kid)
        if kid in keys:
            fail("key id %s declared twice" % kid)
        if any(name == other[1] for other in keys.values()):
            fail("attr.name %r declared twice" % name)
        keys[kid] = (domain, name, kind)
        out["keys"].append({"id": kid, "for": domain, "name": name, "type": kind})

    def data_of(element, domain, where):
        pairs = []
        for datum in element.findall(NS + "data"):
            kid = datum.get("key")
            if kid not in keys:
                fail("%s: data key %s is not declared" % (where, kid))
            kdomain, name, kind = keys[kid]
            if kdomain not in (domain, "all"):
                fail("%s: key %s is declared for %s" % (where, kid, kdomain))
            pairs.append([name, parse_value(kind, datum.text, where + " " + name)])
        return pairs

    graphs = root.findall(NS + "graph")
    if len(graphs) != 1:
        fail("%d graph elements, expected 1" % len(graphs))
    graph = graphs[0]
    if graph.get("edgedefault") not in ("directed", "undirected"):
        fail("graph has no edgedefault")
    out["edgedefault"] = graph.get("edgedefault")
    out["graph"] = data_of(graph, "graph", "graph")
    ids = set()
    for node in graph.findall(NS + "node"):
        nid = node.get("id")
        if not nid or nid in ids:
            fail("node id %r missing or repeated" % nid)
        ids.add(nid)
        out["nodes"].append({"id": nid, "data": data_of(node, "node", "node " + nid)})
    for edge in graph.findall(NS + "edge"):
        s, t = edge.get("source"), edge.get("target")
        if s not in ids or t not in ids:
            fail("edge %s-%s joins an undeclared node" % (s, t))
        out["edges"].append({"id": edge.get("id") or "", "source": s, "target": t,
                             "data": data_of(edge, "edge", "edge %s-%s" % (s, t))})
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
