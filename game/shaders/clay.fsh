#version 330 core
// Clay: the graded colours lit as modelled relief. Normals come from the height the first pass left
// in alpha, roughened by a relief texture that sticks to the world.
uniform sampler2D kw_BaseTexture;
uniform sampler2D s_depth_texture;
uniform sampler2D s_normal;
uniform vec2 normal_resolution;
uniform vec4 normal_coordinates;    // view left, top, angle (degrees), noise offset
uniform vec2 resolution;
in vec4 v_Colour;
in vec2 v_TexCoord;
out vec4 out_Colour;
void main() {
    vec2 t = 1.5 / max(resolution, vec2(1.0));
    vec4 d = texture(s_depth_texture, v_TexCoord);
    float hx = texture(s_depth_texture, v_TexCoord + vec2(t.x, 0)).a - texture(s_depth_texture, v_TexCoord - vec2(t.x, 0)).a;
    float hy = texture(s_depth_texture, v_TexCoord + vec2(0, t.y)).a - texture(s_depth_texture, v_TexCoord - vec2(0, t.y)).a;
    float a = radians(normal_coordinates.z);
    vec2 local = v_TexCoord * resolution - resolution * 0.5;
    vec2 world = normal_coordinates.xy + resolution * 0.5 + mat2(cos(a), -sin(a), sin(a), cos(a)) * local;
    vec3 relief = texture(s_normal, world / max(normal_resolution, vec2(1.0))).rgb * 2.0 - 1.0;
    vec3 n = normalize(vec3(-hx * 4.0, -hy * 4.0, 1.0) + relief * 0.15);
    vec3 light = normalize(vec3(-0.5, -0.6, 0.8));
    float diffuse = max(dot(n, light), 0.0);
    float specular = pow(max(dot(reflect(-light, n), vec3(0, 0, 1)), 0.0), 16.0) * 0.25;
    vec4 base = texture(kw_BaseTexture, v_TexCoord);
    vec3 rgb = d.rgb * (0.45 + 0.65 * diffuse) + vec3(specular);
    out_Colour = vec4(rgb, base.a) * v_Colour;
}
