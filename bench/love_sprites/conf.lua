-- The twins of the runner's sprite scenes for LÖVE 11.4 (main.lua; run by bench/love_compare.sh, not by CI).
function love.conf(t)
    t.identity = "kiln_love_sprites"
    t.version = "11.4"
    t.console = false
    t.window.title = "love_sprites"
    t.window.width = 1280
    t.window.height = 720
    t.window.vsync = 0 -- frames as fast as they come, as the runner's scene runs with pacing off
    t.window.msaa = 0
    t.window.depth = nil
    t.window.stencil = nil
    t.window.resizable = false
    t.window.highdpi = false
    -- Only what the scene uses, so that nothing else runs per frame.
    t.modules.audio = false
    t.modules.sound = false
    t.modules.joystick = false
    t.modules.physics = false
    t.modules.touch = false
    t.modules.video = false
    t.modules.mouse = false
    t.modules.keyboard = false
    t.modules.thread = false
    t.modules.system = false
end
