# Writes a settings file the way the game does, through the engine's own ConfigFile: key remaps as
# arrays of input events, a dictionary and a string over several lines, and plain values between
# and after them. Run headless: godot3-server --no-window -s make_settings.gd, with TL_CFG naming
# the file to write and TL_OUT the file that receives the save's result.
extends SceneTree


func key(scancode, shift = false):
	var ev = InputEventKey.new()
	ev.scancode = scancode
	ev.shift = shift
	return ev


func _init():
	var c = ConfigFile.new()
	var pad = InputEventJoypadButton.new()
	pad.button_index = JOY_XBOX_A
	var click = InputEventMouseButton.new()
	click.button_index = BUTTON_LEFT
	c.set_value("input", "move_left", [key(KEY_A), key(KEY_LEFT)])
	c.set_value("input", "jump", [key(KEY_SPACE), pad])
	c.set_value("input", "attack", [click, key(KEY_J, true)])
	c.set_value("input", "jump_key", "Space")
	c.set_value("display", "window/size/mode", 1)
	c.set_value("display", "window/size/width", 1280)
	c.set_value("display", "window/size/height", 720)
	c.set_value("display", "scale", Vector2(1.5, 2))
	c.set_value("display", "tint", Color(1, 0.5, 0.25, 1))
	c.set_value("fullscreen", "fullscreen", false)
	c.set_value("audio", "bus/master", 0.8)
	c.set_value("audio", "bus/music", 0.30000000000000004)
	c.set_value("audio", "mix", {"music": [0.5, 1], "voice": {"on": true}, "note": "a\nb"})
	c.set_value("audio", "muted", true)
	c.set_value("player", "name", "Tam \"the\" ber\\lyn ทดสอบ")
	c.set_value("player", "motd", "line one\nline two [\n(three) {four}\n\ttabbed")
	c.set_value("player", "seed", -9000000000)
	c.set_value("player", "quality", "high")
	c.set_value("player", "after_everything", 42)
	var out = File.new()
	out.open(OS.get_environment("TL_OUT"), File.WRITE)
	out.store_string(str(c.save(OS.get_environment("TL_CFG"))))
	out.close()
	quit()
