# Blender (background) script: loads one avatar (FBX through Blender's importer, glTF
# with external buffers through the small reader below, since Blender 3.4's glTF importer
# fails with Debian's numpy) and renders its head and shoulders from the front and from
# the side into two PNG files.
#   blender -b --factory-startup --python render_avatar.py -- model.{fbx,gltf} front.png side.png [size]
import json
import math
import os
import struct
import sys

import bpy
from mathutils import Vector

args = sys.argv[sys.argv.index("--") + 1:]
model, front_png, side_png = args[0], args[1], args[2]
size = int(args[3]) if len(args) > 3 else 480


COMPONENTS = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}
FORMATS = {5121: "B", 5123: "H", 5125: "I", 5126: "f"}


def read_accessor(document, buffers, index):
    accessor = document["accessors"][index]
    view = document["bufferViews"][accessor["bufferView"]]
    width = COMPONENTS[accessor["type"]]
    code = FORMATS[accessor["componentType"]]
    size = struct.calcsize(code)
    stride = view.get("byteStride", width * size)
    data = buffers[view.get("buffer", 0)]
    start = view.get("byteOffset", 0) + accessor.get("byteOffset", 0)
    out = []
    for i in range(accessor["count"]):
        out.append(struct.unpack_from("<%d%s" % (width, code), data, start + i * stride))
    return out


def load_gltf(path):
    """Every mesh of the document in its bind pose, with its base-colour texture."""
    folder = os.path.dirname(path)
    with open(path) as f:
        document = json.load(f)
    buffers = []
    for b in document["buffers"]:
        with open(os.path.join(folder, b["uri"]), "rb") as f:
            buffers.append(f.read())
    images = [bpy.data.images.load(os.path.join(folder, i["uri"])) for i in document.get("images", [])]
    for m, mesh in enumerate(document["meshes"]):
        for primitive in mesh["primitives"]:
            positions = read_accessor(document, buffers, primitive["attributes"]["POSITION"])
            indices = [i[0] for i in read_accessor(document, buffers, primitive["indices"])]
            uvs = read_accessor(document, buffers, primitive["attributes"]["TEXCOORD_0"])
            data = bpy.data.meshes.new("mesh%d" % m)
            # glTF is y up, facing +z; Blender z up, the avatar facing -y.
            data.from_pydata([(p[0], -p[2], p[1]) for p in positions], [],
                             [tuple(indices[i:i + 3]) for i in range(0, len(indices), 3)])
            layer = data.uv_layers.new()
            for loop in data.loops:
                u, v = uvs[loop.vertex_index]
                layer.data[loop.index].uv = (u, 1 - v)
            material = bpy.data.materials.new("material%d" % m)
            material.use_nodes = True
            source = document["materials"][primitive["material"]]
            texture = source["pbrMetallicRoughness"]["baseColorTexture"]
            image = images[document["textures"][texture["index"]]["source"]]
            node = material.node_tree.nodes.new("ShaderNodeTexImage")
            node.image = image
            shader = material.node_tree.nodes["Principled BSDF"]
            shader.inputs["Roughness"].default_value = 0.8
            shader.inputs["Specular"].default_value = 0.2
            material.node_tree.links.new(node.outputs["Color"], shader.inputs["Base Color"])
            if source.get("alphaMode", "OPAQUE") != "OPAQUE":
                material.node_tree.links.new(node.outputs["Alpha"], shader.inputs["Alpha"])
                material.blend_method = "HASHED"
            data.materials.append(material)
            bpy.context.scene.collection.objects.link(bpy.data.objects.new(mesh.get("name", "mesh"), data))


bpy.ops.wm.read_factory_settings(use_empty=True)
if model.endswith(".gltf"):
    load_gltf(model)
else:
    bpy.ops.import_scene.fbx(filepath=model)
meshes = [o for o in bpy.context.scene.objects if o.type == "MESH"]
if not meshes:
    sys.exit("render_avatar: no mesh in " + model)

corners = [o.matrix_world @ Vector(c) for o in meshes for c in o.bound_box]
low = Vector((min(c.x for c in corners), min(c.y for c in corners), min(c.z for c in corners)))
high = Vector((max(c.x for c in corners), max(c.y for c in corners), max(c.z for c in corners)))
# The head and shoulders: the top 0.42 of a body's height, or the whole of a head alone.
height = high.z - low.z
span = min(height, max(0.42, 0.24 * height))
centre = Vector(((low.x + high.x) / 2, (low.y + high.y) / 2, high.z - span / 2))

scene = bpy.context.scene
scene.render.engine = "CYCLES"
scene.cycles.samples = 24
scene.cycles.use_denoising = False
scene.cycles.device = "CPU"
scene.render.resolution_x = scene.render.resolution_y = size
scene.render.film_transparent = False
scene.render.image_settings.file_format = "PNG"
world = bpy.data.worlds.new("studio")
world.use_nodes = True
world.node_tree.nodes["Background"].inputs[0].default_value = (0.82, 0.84, 0.88, 1)
world.node_tree.nodes["Background"].inputs[1].default_value = 0.9
scene.world = world

key = bpy.data.objects.new("key", bpy.data.lights.new("key", "SUN"))
key.data.energy = 2.5
key.rotation_euler = (math.radians(50), 0, math.radians(-30))
scene.collection.objects.link(key)

camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
camera.data.type = "ORTHO"
camera.data.ortho_scale = span * 1.1
scene.collection.objects.link(camera)
scene.camera = camera


def shoot(direction, path):
    # The avatar faces -Y after the importer's axis conversion.
    camera.location = centre + direction * 3.0
    camera.rotation_euler = (-direction).to_track_quat("-Z", "Y").to_euler()
    key.rotation_euler = (-direction).to_track_quat("-Z", "Y").to_euler()
    key.rotation_euler.z += math.radians(-25)
    scene.render.filepath = path
    bpy.ops.render.render(write_still=True)


shoot(Vector((0, -1, 0)), front_png)
shoot(Vector((1, 0, 0)), side_png)
