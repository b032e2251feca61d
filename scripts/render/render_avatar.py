# Blender (background) script: imports one FBX avatar and renders its head and
# shoulders from the front and from the side into two PNG files.
#   blender -b --factory-startup --python render_avatar.py -- model.fbx front.png side.png [size]
import math
import sys

import bpy
from mathutils import Vector

args = sys.argv[sys.argv.index("--") + 1:]
model, front_png, side_png = args[0], args[1], args[2]
size = int(args[3]) if len(args) > 3 else 480

bpy.ops.wm.read_factory_settings(use_empty=True)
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
