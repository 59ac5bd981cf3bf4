// The animated parts of the focus-blur and karaoke-gradient title styles: the
// Focus filter of a title and the "Karaoke Gradient" clip under it. Every time
// here is in the item's own time, which starts at 3600 s.

#include <algorithm>
#include <string>

#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/KaraokeGradientLayout.hpp"

namespace velmora {

using platform::XMLElement;

namespace {

// Builds the keyframed elements that insertSubtitles needs before it attaches a phrase's title and
// gradient clip to the storyline. Times go through snap and fadeLength onto the frame grid, are
// shifted by the item start and reach the tree through addKeyframes, which keeps only those that
// move forward. addFocusBlur extends a title that already exists, while makeKaraokeGradientClip
// makes a whole clip, takes its movement from KaraokeGradientLayout and leaves the filters to
// addGradientEffects. This constant must equal the "3600s" start attribute written on those titles
// and clips, or the keyframes would fall outside the item.
const RationalTime kItemStart(3600, 1);

// Makes a parameter that only groups others, so it gets neither key nor value. The clip's
// "position" and "scale" are built this way around their two curves.
XMLElement makeNamedParam(platform::XMLDocument& document, std::string_view name)
{
    XMLElement param = document.createElement("param");
    param.setAttribute("name", name);
    return param;
}

} // namespace

XMLElement FCPXMLDocument::makeParam(std::string_view name, std::string_view key, std::string_view value)
{
    XMLElement param = document_.createElement("param");
    param.setAttribute("name", name);
    param.setAttribute("key", key);
    param.setAttribute("value", value);
    return param;
}

// Returns handles to the parameter and to the animation inside it. The animation is already
// attached, so keyframes added through its handle appear under the parameter. Without a key the
// attribute is left out, not written empty.
FCPXMLDocument::AnimatedParam FCPXMLDocument::animatedParam(std::string_view name,
                                                            std::optional<std::string_view> key)
{
    XMLElement param = document_.createElement("param");
    param.setAttribute("name", name);
    if (key) {
        param.setAttribute("key", *key);
    }
    XMLElement animation = document_.createElement("keyframeAnimation");
    param.appendChild(animation);
    return {param, animation};
}

void FCPXMLDocument::addKeyframe(XMLElement& animation, const RationalTime& time, std::string_view value)
{
    XMLElement keyframe = document_.createElement("keyframe");
    keyframe.setAttribute("time", time.fcpxmlString());
    keyframe.setAttribute("value", value);
    animation.appendChild(keyframe);
}

// Writes keyframes in the given order and drops one whose time does not pass the last written
// time: 0, 3, 2 and 4 frames give 0, 3 and 4. Callers count on this when snapping or a short
// duration makes neighbours meet; of equal times the first value wins.
void FCPXMLDocument::addKeyframes(XMLElement& animation, const std::vector<Keyframe>& keyframes)
{
    std::optional<RationalTime> last;
    for (const Keyframe& keyframe : keyframes) {
        if (last && keyframe.time <= *last) {
            continue;
        }
        addKeyframe(animation, keyframe.time, keyframe.value);
        last = keyframe.time;
    }
}

// Puts a fade on the frame grid and caps it at the item's duration. With frames of 1/30 s, 0.1 s
// becomes 3 frames; with frames of 1/4 s it rounds to 0 and becomes one frame. An item of 2/30 s
// cuts the 3 frames to 2.
RationalTime FCPXMLDocument::fadeLength(double seconds, const std::optional<RationalTime>& frame,
                                        const RationalTime& duration)
{
    RationalTime fade = snap(seconds, frame).value_or(RationalTime::zero());
    if (fade <= RationalTime::zero() && frame) {
        // Frames longer than twice the fade round it to nothing: one frame then.
        fade = *frame;
    }
    return std::min(fade, duration);
}

// The blur clears over the fade and stays cleared, as no keyframe raises it again. The filter goes
// after everything the title already holds, so makeSubtitleTitle must have finished with it.
void FCPXMLDocument::addFocusBlur(XMLElement& title, std::string_view effectID, const RationalTime& titleDuration,
                                  const std::optional<RationalTime>& frame)
{
    const RationalTime fade = fadeLength(0.1, frame, titleDuration);

    XMLElement filter = document_.createElement("filter-video");
    filter.setAttribute("ref", effectID);
    filter.setAttribute("name", "Focus");

    AnimatedParam amount = animatedParam("Amount", "9999/11249/100/11250/2/100");
    addKeyframes(amount.animation, {{kItemStart, "0.7641"}, {kItemStart + fade, "0"}});
    filter.appendChild(amount.param);
    filter.appendChild(makeParam("Width", "9999/11249/100/1978911431/2/100", "0.5"));
    filter.appendChild(makeParam("Height", "9999/11249/100/1978911462/2/100", "0.25"));
    filter.appendChild(makeParam("Emphasis", "9999/11249/100/999234268/2/100", "0.5"));
    filter.appendChild(makeParam("Softness", "9999/11249/100/999242278/2/100", "0.57862"));
    filter.appendChild(makeParam("Center", "9999/999241909/999241996/3/999241915/2", "0.499479 0.5"));
    title.appendChild(filter);
}

// `start` is a position in the clip's own time, while entrance, duration and exit are lengths
// counted from it or back from its end.
void FCPXMLDocument::addGradientEffects(XMLElement& clip, std::string_view shapeMaskRef, std::string_view focusRef,
                                        std::string_view colorRef, const RationalTime& start,
                                        const RationalTime& entrance, const RationalTime& duration,
                                        const RationalTime& exit, const SequenceSize& sequenceSize)
{
    XMLElement mask = document_.createElement("filter-video");
    mask.setAttribute("ref", shapeMaskRef);
    mask.setAttribute("name", "Shape Mask");
    mask.appendChild(makeParam("Curvature", "159", "0.251953"));
    mask.appendChild(makeParam("Feather", "102", "0"));
    mask.appendChild(makeParam("Input Size", "205",
                               formatNumber(sequenceSize.width) + " " + formatNumber(sequenceSize.height)));
    clip.appendChild(mask);

    XMLElement focus = document_.createElement("filter-video");
    focus.setAttribute("ref", focusRef);
    focus.setAttribute("name", "Focus");
    AnimatedParam amount = animatedParam("Amount", "9999/11249/100/11250/2/100");
    // When entrance and exit overlap (short clips) the keyframes that would
    // not move forward in time are left out: the blur clears and, given
    // room, comes back.
    RationalTime exitStart = std::max(duration - exit, RationalTime::zero());
    // With a duration of 4 frames, an entrance of 3 and an exit of 2, the times are 0, 3, 2 and 4:
    // the third is dropped and the blur returns at 4. With a duration of 2, both fades are capped
    // to 2, the times are 0, 2, 0 and 2, and the blur only clears.
    addKeyframes(amount.animation,
                 {{start, "1"}, {start + entrance, "0"}, {start + exitStart, "0"}, {start + duration, "1"}});
    focus.appendChild(amount.param);
    focus.appendChild(makeParam("Width", "9999/11249/100/1978911431/2/100", "1"));
    focus.appendChild(makeParam("Height", "9999/11249/100/1978911462/2/100", "0.25"));
    focus.appendChild(makeParam("Emphasis", "9999/11249/100/999234268/2/100", "0.5"));
    focus.appendChild(makeParam("Softness", "9999/11249/100/999242278/2/100", "1"));
    clip.appendChild(focus);

    XMLElement color = document_.createElement("filter-video");
    color.setAttribute("ref", colorRef);
    color.setAttribute("name", "Color Correction");
    color.appendChild(makeParam("Color Global", "2000", "0.806856 0.749964"));
    clip.appendChild(color);
}

// Returns a clip that is not yet in the tree, so an error thrown here leaves the document
// untouched.
XMLElement FCPXMLDocument::makeKaraokeGradientClip(const GradientClipInput& input)
{
    XMLElement clip = document_.createElement("video");
    clip.setAttribute("ref", input.gradientID);
    // One lane above the divider and one below the karaoke title, which insertSubtitles puts at
    // the base lane plus 2.
    clip.setAttribute("lane", std::to_string(input.baseLane + 1));
    clip.setAttribute("offset", input.offset.fcpxmlString());
    clip.setAttribute("name", "Karaoke Gradient");
    clip.setAttribute("start", "3600s");
    clip.setAttribute("duration", input.duration.fcpxmlString());

    XMLElement corners = document_.createElement("adjust-corners");
    corners.setAttribute("botLeft", "-9.44444 0");
    corners.setAttribute("topRight", "9.44444 0");
    clip.appendChild(corners);

    // The phrase as spoken (unsnapped times), so the box meets each word.
    std::vector<KaraokeGradientAnimationState> states =
        KaraokeGradientLayout::animationStates(*input.phrase, *input.settings, input.sequenceSize.width,
                                               input.sequenceSize.height, input.frameSeconds);
    // Without states there is nothing to animate: the clip keeps its corners but gets no
    // transform, blend or filters.
    if (states.empty()) {
        return clip;
    }
    const RationalTime entrance = fadeLength(0.1, input.frame, input.duration);
    const RationalTime exit = fadeLength(1.0 / 15.0, input.frame, input.duration);

    AnimatedParam x = animatedParam("X", "1");
    AnimatedParam y = animatedParam("Y", "2");
    AnimatedParam scaleX = animatedParam("Scale X", "1");
    AnimatedParam scaleY = animatedParam("Scale Y", "2");
    std::vector<Keyframe> xs, ys, scaleXs, scaleYs;
    // Each state feeds all four lists with the same time, so addKeyframes drops the same entries
    // from each and the curves stay in step. At 1/30 s frames, states at 0.50 s and 0.51 s both
    // land on frame 15, and the first one stays.
    for (const KaraokeGradientAnimationState& state : states) {
        std::optional<RationalTime> at = snap(state.time, input.frame);
        if (!at) {
            continue;
        }
        RationalTime time = kItemStart + *at;
        xs.push_back({time, formatNumber(state.x)});
        ys.push_back({time, formatNumber(state.y)});
        scaleXs.push_back({time, formatNumber(state.scaleX)});
        scaleYs.push_back({time, formatNumber(state.scaleY)});
    }
    addKeyframes(x.animation, xs);
    addKeyframes(y.animation, ys);
    addKeyframes(scaleX.animation, scaleXs);
    addKeyframes(scaleY.animation, scaleYs);
    XMLElement position = makeNamedParam(document_, "position");
    position.appendChild(x.param);
    position.appendChild(y.param);
    XMLElement scale = makeNamedParam(document_, "scale");
    scale.appendChild(scaleX.param);
    scale.appendChild(scaleY.param);
    XMLElement transform = document_.createElement("adjust-transform");
    transform.appendChild(position);
    transform.appendChild(scale);
    clip.appendChild(transform);

    XMLElement blend = document_.createElement("adjust-blend");
    AnimatedParam amount = animatedParam("amount", std::nullopt);
    // Opacity rises during the entrance and then holds. When the entrance fills the whole clip,
    // the last two times are equal and only one is written.
    addKeyframes(amount.animation,
                 {{kItemStart, "0"}, {kItemStart + entrance, "1"}, {kItemStart + input.duration, "1"}});
    blend.appendChild(amount.param);
    clip.appendChild(blend);

    addGradientEffects(clip, input.shapeMaskID, input.focusID, input.colorCorrectionID, kItemStart, entrance,
                       input.duration, exit, input.sequenceSize);
    return clip;
}

} // namespace velmora
