# Loads a settings file through the engine's own ConfigFile and writes what it read as JSON, so
# that a test can compare it exactly: {"error": <load result>, "values": {"<section>/<key>":
# {"type": <Variant type>, "text": var2str, "bytes": hex of var2bytes}}}. The bytes are left out
# for objects and the containers that may hold them, whose encoding names instance ids. Run
# headless: godot3-server --no-window -s dump_settings.gd, with TL_CFG naming the file to read and
# TL_OUT the file to write.
extends SceneTree


func _init():
	var c = ConfigFile.new()
	var err = c.load(OS.get_environment("TL_CFG"))
	var values = {}
	for section in c.get_sections():
		for k in c.get_section_keys(section):
			var v = c.get_value(section, k)
			var entry = {"type": typeof(v), "text": var2str(v)}
			if not typeof(v) in [TYPE_OBJECT, TYPE_ARRAY, TYPE_DICTIONARY]:
				entry["bytes"] = var2bytes(v).hex_encode()
			values[section + "/" + k] = entry
	var out = File.new()
	out.open(OS.get_environment("TL_OUT"), File.WRITE)
	out.store_string(to_json({"error": err, "values": values}))
	out.close()
	quit()
