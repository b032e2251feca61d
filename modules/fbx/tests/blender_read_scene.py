# Imports an FBX, glTF, GLB or PLY file into an empty Blender scene and prints what
# it read, one fact per line, for the tests. An importer that fails inside itself
# prints "IMPORT FAILED" and its error.
import sys

import bpy

path = sys.argv[sys.argv.index("--") + 1]
bpy.ops.wm.read_factory_settings(use_empty=True)
try:
    if path.endswith((".gltf", ".glb")):
        bpy.ops.import_scene.gltf(filepath=path)
    elif path.endswith(".ply"):
        bpy.ops.import_mesh.ply(filepath=path)
    else:
        bpy.ops.import_scene.fbx(filepath=path)
except Exception as error:  # Blender's add-ons raise whatever their own code raises
    print(f"\nIMPORT FAILED {type(error).__name__}: {str(error).splitlines()[-1] if str(error) else ''}")
    sys.exit(0)
for o in sorted(bpy.data.objects, key=lambda o: o.name):
    print(f"OBJECT {o.name} {o.type}")
    if o.type == "MESH":
        m = o.data
        print(f"MESH {o.name} {len(m.vertices)} {len(m.polygons)} {len(m.uv_layers)}")
        if m.shape_keys:
            print("SHAPES " + " ".join(k.name for k in m.shape_keys.key_blocks))
            basis = m.shape_keys.key_blocks[0]
            for k in m.shape_keys.key_blocks[1:]:
                for i, (p, b) in enumerate(zip(k.data, basis.data)):
                    d = p.co - b.co
                    if d.length > 1e-6:
                        print(f"MOVED {k.name} {i} {d.x:.4f} {d.y:.4f} {d.z:.4f}")
        for s in o.material_slots:
            if s.material:
                print(f"MATERIAL {s.material.name}")
        for v in m.vertices:
            for g in v.groups:
                print(f"WEIGHT {v.index} {o.vertex_groups[g.group].name} {g.weight:.4f}")
    if o.type == "ARMATURE":
        print("BONES " + " ".join(b.name for b in o.data.bones))
for a in bpy.data.actions:
    print(f"ACTION {a.name} {len(a.fcurves)}")
for i in bpy.data.images:
    print(f"IMAGE {i.name} {int(i.packed_file is not None)} {i.size[0]}x{i.size[1]}")
