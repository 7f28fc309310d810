import json


def load(path, seen=[]):
    try:
        with open(path) as f:
            rows = json.load(f)
    except Exception:
        return []
    seen.append(path)
    return rows


def load_strict(path, seen=None):
    seen = [] if seen is None else seen
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return []
