#!/usr/bin/env python3
"""Unity groups of one target: group files that each include some of the
target's sources, so that a group compiles as one translation unit.

    unity_groups.py plan MIN_GROUPS INCLUDE_ROOT SOURCE...
        prints the number of groups the sources need: MIN_GROUPS, or more
        when names clash so much that some source fits in none of them
    unity_groups.py write OUTPUT_DIR GROUPS INCLUDE_ROOT REPLAN SOURCE...
        writes OUTPUT_DIR/group_<k>.cpp for k below GROUPS; when a source fits
        in no group (an edit made a name clash everywhere) it touches REPLAN,
        which makes the next build configure again, and fails

A group file includes its members by paths relative to INCLUDE_ROOT (an
include folder of the target), so that its text does not depend on where the
checkout is, and is rewritten only when its text changes, so that an edit
recompiles only the groups it touches.

A source joins group hash(path) mod GROUPS unless it clashes there with a
member already placed (sources are placed in path order); then the next group
is tried, and so on. Two sources clash when both declare, in the same named
namespace, a name of their own that the other one would see: anything in an
anonymous namespace, static functions and variables, const and constexpr
variables, types, aliases and using-declarations (unless both say the same),
macros, and a function defined without static against a private name. Sources
with a using-directive at namespace scope come last in their group, and two
of them share a group only when their directives are the same; a source with
one at global scope, with a function named like a standard one that
argument-dependent lookup would prefer (quoted), or with functions compiled
for several instruction sets (target_clones), is compiled on its own.
Names are found
by a light reading of the text (comments, literals and bodies skipped), which
may see more than the compiler does but not less for the forms the code uses;
what it cannot see (a private name against one of a header only the other
source includes) the compiler reports.
"""

import hashlib
import os
import re
import sys

_TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<identifier>(?!R")[A-Za-z_][A-Za-z_0-9]*)
  | (?P<punct>[{}()\[\];=<>,*&~!%^|+\-?.]|:(?!:))
  | (?P<scope>::)
  | (?P<line_comment>//[^\n]*)
  | (?P<block_comment>/\*.*?\*/)
  | (?P<string>"(?:\\.|[^"\\\n])*")
  | (?P<char>'(?:\\.|[^'\\\n])*')
  | (?P<preprocessor>\#(?:\\\n|[^\n])*)
  | (?P<number>\.?[0-9](?:[0-9a-zA-Z_.']|[eEpP][+-])*)
  | (?P<raw>R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)")
  | (?P<other>.)
    """, re.VERBOSE | re.MULTILINE | re.DOTALL)
_DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_][A-Za-z_0-9]*)")
_MACRO = re.compile(r"^[A-Z][A-Z0-9_]*$")
_WORD = re.compile(r"^[A-Za-z_]")
_KEYWORDS = {
    "alignas", "auto", "bool", "char", "char8_t", "char16_t", "char32_t", "const", "consteval", "constexpr",
    "constinit", "decltype", "double", "explicit", "extern", "float", "friend", "inline", "int", "long",
    "mutable", "noexcept", "operator", "register", "short", "signed", "static", "template", "thread_local",
    "typename", "unsigned", "virtual", "void", "volatile", "wchar_t", "requires", "final", "override",
}
_TYPE_KEYS = {"struct", "class", "union", "enum"}
_ADL_PRONE = {"quoted"}

# What a name stands for: OWN (private to its source: clashes with any other
# use of the name), EXTERN (a function any source may overload), or the text
# of an alias or using-declaration (clashes unless the same).
OWN = None
EXTERN = "\0extern"


def tokens(text):
    out = []
    for match in _TOKEN.finditer(text):
        kind = match.lastgroup
        if kind in ("space", "line_comment", "block_comment", "delim", "other"):
            continue
        if kind == "preprocessor":
            define = _DEFINE.match(match.group())
            if define:
                out.append(("define", define.group(1)))
            continue
        if kind in ("raw", "string", "char", "number"):
            out.append(("literal", ""))
            continue
        out.append((kind, match.group()))
    return out


def words_of(statement):
    """The words of a statement, without its template heads."""
    words = [value for _, value in statement]
    while words and words[0] == "template":
        depth = 0
        for i, word in enumerate(words[1:], 1):
            if word == "<":
                depth += 1
            elif word == ">":
                depth -= 1
                if depth == 0:
                    words = words[i + 1:]
                    break
        else:
            return []
    return words


def declared(words, anonymous):
    """(name, meaning) of what a namespace-scope statement declares, or None."""
    if not words:
        return None
    if words[0] == "static_assert":
        return None
    if _MACRO.match(words[0]) and len(words) > 1 and words[1] == "(":
        return None  # TEST(...), INSTANTIATE_TEST_SUITE_P(...): the macro names its own
    if words[0] == "using":
        if len(words) > 2 and words[2] == "=":
            return words[1], " ".join(words[3:])
        names = [w for w in words[1:] if _WORD.match(w)]
        return (names[-1], " ".join(words[1:])) if names else None
    if words[0] == "namespace" and len(words) > 2 and words[2] == "=":
        return words[1], " ".join(words[3:])
    for i, word in enumerate(words):
        if word in ("=", "(", "{", "[", ";"):
            break
        if word in _TYPE_KEYS:
            rest = words[i + 1:]
            if rest and rest[0] in ("class", "struct"):
                rest = rest[1:]
            for k, w in enumerate(rest):
                if w in ("{", ":", ";"):
                    return None
                if _WORD.match(w) and w not in _KEYWORDS:
                    if k + 1 < len(rest) and rest[k + 1] == "::":
                        return None  # struct Outer::Inner {...}: declared in Outer
                    defined = "{" in words or anonymous
                    return (w, OWN) if defined else None
            return None
    # A function or a variable: the name before the first of = ( { [ ;
    depth = 0
    for i, word in enumerate(words):
        if word == "<":
            depth += 1
        elif word == ">" and depth:
            depth -= 1
        elif depth == 0 and word in ("=", "(", "{", "[", ";"):
            if "operator" in words[:i + 1]:
                return None  # operators overload by their operands' types
            if i == 0 or not _WORD.match(words[i - 1]) or (i >= 2 and words[i - 2] == "::"):
                return None  # nothing named, or a qualified definition
            name = words[i - 1]
            if anonymous or "static" in words[:i]:
                return name, OWN
            head = words[:i]
            if word != "(" and ("constexpr" in head or "const" in head) and "inline" not in head \
                    and "extern" not in head:
                return name, OWN  # a namespace-scope constant is private to its file
            if word == "(":
                return name, EXTERN
            return None
    return None


def past_braces(toks, i):
    """The index just past the braces that open at toks[i]."""
    depth = 0
    while i < len(toks):
        if toks[i] == ("punct", "{"):
            depth += 1
        elif toks[i] == ("punct", "}"):
            depth -= 1
            if depth == 0:
                break
        i += 1
    return i + 1


def read_source(path):
    """The names a source declares at namespace scope, its using-directives."""
    with open(path, encoding="utf-8", errors="replace") as f:
        toks = tokens(f.read())
    names = {}
    directives = []
    stack = []  # (named part or "", anonymous)

    def where():
        return "::".join(part for part, _ in stack if part)

    def add(found):
        if found:
            key = where() + "::" + found[0]
            if names.get(key, EXTERN) in (EXTERN, found[1]):
                names[key] = found[1]
            else:
                names[key] = OWN

    statement = []
    parens = 0
    i = 0
    while i < len(toks):
        kind, value = toks[i]
        anonymous = any(anon for _, anon in stack)
        if kind == "define":
            names["#" + value] = OWN
            i += 1
            continue
        if kind == "identifier" and value == "namespace" and not statement:
            j = i + 1
            while j < len(toks) and toks[j][0] in ("identifier", "scope"):
                j += 1
            if j < len(toks) and toks[j] == ("punct", "{"):
                stack.append(("".join(v for _, v in toks[i + 1:j]), j == i + 1))
                i = j + 1
                continue
        if kind == "identifier" and value == "extern" and not statement and i + 2 < len(toks) \
                and toks[i + 1][0] == "literal" and toks[i + 2] == ("punct", "{"):
            stack.append(("", False))
            i += 3
            continue
        if (kind, value) == ("punct", "}"):
            if stack:
                stack.pop()
            statement, parens = [], 0
            i += 1
            continue
        if (kind, value) == ("punct", ";"):
            words = words_of(statement)
            if words[:2] == ["using", "namespace"]:
                directives.append((where(), "".join(words[2:])))
            else:
                add(declared(words + [";"], anonymous))
            statement, parens = [], 0
            i += 1
            continue
        if (kind, value) == ("punct", "{") and parens:
            # a braced initializer inside parentheses: f(T x = {}), f(T{1})
            i = past_braces(toks, i)
            statement.append(("literal", ""))
            continue
        if (kind, value) == ("punct", "{"):
            # The body of a function, a type or an initializer: what the
            # statement so far declares, then past the body.
            words = words_of(statement)
            add(declared(words + ["{"], anonymous))
            if "enum" in words and words[words.index("enum") + 1:][:1] not in (["class"], ["struct"]):
                # the enumerators of a plain enum are names of the namespace
                j, depth = i + 1, 1
                while j < len(toks) and depth:
                    if toks[j] == ("punct", "{"):
                        depth += 1
                    elif toks[j] == ("punct", "}"):
                        depth -= 1
                    elif depth == 1 and toks[j][0] == "identifier" and toks[j - 1][1] in ("{", ","):
                        add((toks[j][1], OWN))
                    j += 1
            i = past_braces(toks, i)
            head = words[:words.index("(")] if "(" in words else words
            function = "(" in words and "=" not in head and not any(w in _TYPE_KEYS for w in head)
            if not function:
                # A type or an initializer goes on to its ';': struct X {...} x;
                rest = []
                while i < len(toks) and toks[i] != ("punct", ";"):
                    rest.append(toks[i][1])
                    i += 1
                i += 1
                if any(w in _TYPE_KEYS for w in head) and rest and _WORD.match(rest[0]) \
                        and rest[0] not in _KEYWORDS:
                    add(declared(head + [rest[0], ";"], anonymous))
            statement, parens = [], 0
            continue
        if (kind, value) == ("punct", "("):
            parens += 1
        elif (kind, value) == ("punct", ")"):
            parens = max(0, parens - 1)
        statement.append(toks[i])
        i += 1
    # A directive also puts the source's own names into the namespace it
    # names: they meet that namespace's names wherever both are looked up.
    for scope, target in directives:
        parts = scope.split("::") if scope else []
        # the namespace named: target as seen from scope or any namespace around it
        nominated = [target.lstrip(":")] if target.startswith("::") else [
            "::".join(parts[:n] + [target]) for n in range(len(parts) + 1)]
        for key, meaning in list(names.items()):
            if meaning is OWN and key.rsplit("::", 1)[0] == scope:
                last = key.rsplit("::", 1)[1]
                for space in nominated:
                    names.setdefault(space + "::" + last, OWN)
    if directives:
        names["#using-directives"] = " ".join(sorted(scope + ">" + target for scope, target in directives))
    # A directive at global scope reaches every file after it in the group,
    # and it reaches whatever the files before it declared, their headers
    # included: such a source is compiled on its own. So is one with a
    # function of its own named like a standard one that argument-dependent
    # lookup finds for a std::string once another source of the group has
    # brought in its header (std::quoted comes with <filesystem>).
    # So is one with target_clones functions: clang leaves out the inline
    # functions that only their clones call once other sources share the
    # translation unit, and the link fails.
    alone = any(not scope for scope, _ in directives) or any(
        meaning is OWN and key.rsplit("::", 1)[-1] in _ADL_PRONE for key, meaning in names.items()) or any(
        kind == "identifier" and value == "target_clones" for kind, value in toks)
    return names, alone, bool(directives)


def clashes(names, seen):
    """Whether a source's names meet those of a group: name -> meanings."""
    for key, meaning in names.items():
        others = seen.get(key)
        if not others:
            continue
        for other in others:
            if meaning is OWN or other is OWN:
                return True
            if meaning != other and not (meaning == EXTERN and other == EXTERN):
                return True
    return False


def bucket(relative, groups):
    return int(hashlib.md5(relative.encode()).hexdigest()[:6], 16) % groups


_read = {}


def place(sources, include_root, groups):
    """The members of each group, and the first source that fits in none."""
    members = [[] for _ in range(groups)]
    seen = [{} for _ in range(groups)]
    solo = [False] * groups
    order = []
    for path in sources:
        if path not in _read:
            _read[path] = read_source(path)
        names, alone, directive = _read[path]
        relative = os.path.relpath(path, include_root).replace(os.sep, "/")
        order.append((not alone, relative, names, alone, directive))
    # Sources compiled on their own take their groups first.
    for _, relative, names, alone, directive in sorted(order, key=lambda o: o[:2]):
        home = bucket(relative, groups)
        candidates = ((home + step) % groups for step in range(groups))
        if alone:
            chosen = next((k for k in candidates if not members[k]), None)
        else:
            chosen = next((k for k in candidates if not solo[k] and not clashes(names, seen[k])), None)
        if chosen is None:
            return None, relative
        members[chosen].append((directive, relative))
        solo[chosen] = alone
        for key, meaning in names.items():
            seen[chosen].setdefault(key, []).append(meaning)
    # Sources with a using-directive come last: it reaches the files after it.
    return [[relative for _, relative in sorted(group)] for group in members], None


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    if len(argv) > 4 and argv[1] == "plan":
        groups, include_root, sources = int(argv[2]), argv[3], argv[4:]
        while place(sources, include_root, groups)[0] is None:
            groups += 1
        print(groups)
        return 0
    if len(argv) > 5 and argv[1] == "write":
        output_dir, groups, include_root, replan, sources = argv[2], int(argv[3]), argv[4], argv[5], argv[6:]
        members, stuck = place(sources, include_root, groups)
        if members is None:
            with open(replan, "a", encoding="utf-8"):
                os.utime(replan)
            sys.stderr.write("unity_groups.py: %s clashes with every unity group; "
                             "building again configures more groups\n" % stuck)
            return 1
        os.makedirs(output_dir, exist_ok=True)
        for k, group in enumerate(members):
            lines = ["// Generated by cmake/unity_groups.py: one unity group.\n"]
            lines += ['#include "%s"\n' % relative for relative in group]
            write_if_changed(os.path.join(output_dir, "group_%d.cpp" % k), "".join(lines))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
