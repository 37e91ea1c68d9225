# Computes the expected store after one registration, independently of the C++ writer:
# brand category, preset "P-new-1", clock 1700000123.456789 s.
import json, sys

BRAND = "7F1FBC8B-2A52-4C52-8E5C-6E82F9549A01"
S, U = 1700000123, 456789

with open(sys.argv[1], encoding="utf-8") as f:
    root = json.load(f)
for group in root["preset_virtual_store"]:
    t = group.get("type")
    if type(t) is not int or t not in (0, 1):
        continue
    value = group["value"]
    if t == 1:
        if not any(r.get("child_id") == BRAND and r.get("parent_id") == "" for r in value):
            value.append({"child_id": BRAND, "parent_id": ""})
        value[:] = [r for r in value if r.get("child_id") != "P-new-1"]
        value.append({"child_id": "P-new-1", "parent_id": BRAND})
    else:
        if not any(n.get("id") == BRAND for n in value):
            value.append({"create_time": S, "id": BRAND, "import_time": S,
                          "import_time_us": S * 1000000 + U, "name": "墨岚剪辑", "type": 0})
        if not any(n.get("id") == "P-new-1" for n in value):
            value.append({})  # not reached: the node exists and keeps its name
sys.stdout.write(json.dumps(root, sort_keys=True, indent=2, ensure_ascii=False))
