#version 330 core
// Clay: the graded colours lit as modelled relief. Normals come from the height the first pass left
// in alpha, roughened by a relief texture that sticks to the world (its coordinate from clay.vsh).
uniform sampler2D kw_BaseTexture;
uniform sampler2D s_depth_texture;
uniform sampler2D s_normal;
in vec4 v_Colour;
in vec2 v_TexCoord;
in vec2 v_ReliefCoord;
flat in vec2 v_Step;
out vec4 out_Colour;
void main() {
    vec2 t = v_Step;
    vec4 d = texture(s_depth_texture, v_TexCoord);
    float hx = texture(s_depth_texture, v_TexCoord + vec2(t.x, 0)).a - texture(s_depth_texture, v_TexCoord - vec2(t.x, 0)).a;
    float hy = texture(s_depth_texture, v_TexCoord + vec2(0, t.y)).a - texture(s_depth_texture, v_TexCoord - vec2(0, t.y)).a;
    vec3 relief = texture(s_normal, v_ReliefCoord).rgb * 2.0 - 1.0;
    vec3 n = normalize(vec3(-hx * 4.0, -hy * 4.0, 1.0) + relief * 0.15);
    vec3 light = normalize(vec3(-0.5, -0.6, 0.8));
    float diffuse = max(dot(n, light), 0.0);
    float specular = pow(max(dot(reflect(-light, n), vec3(0, 0, 1)), 0.0), 16.0) * 0.25;
    vec4 base = texture(kw_BaseTexture, v_TexCoord);
    vec3 rgb = d.rgb * (0.45 + 0.65 * diffuse) + vec3(specular);
    out_Colour = vec4(rgb, base.a) * v_Colour;
}
