import type { Template } from "./templateTypes";

// System templates carry the moment this script was loaded as their time.
const LOADED_AT = Date.now();

const LOG_SESSION_DATA_INSTRUCTION = [
  "Extract and present the following fields in a structured list. For each field not mentioned in the transcript, write 'Not addressed.'",
  "- **Date:**",
  "- **Client:** (name or anonymized identifier)",
  "- **Session number:**",
  "- **Duration:**",
  "- **Format:** (in-person / video / phone)",
  "- **Session type:** (individual / group / team)",
  "- **Paid / Pro bono:**",
  "- **Primary topic / focus:**",
  "- **Coaching competencies practiced:** (reference ICF Core Competencies if identifiable, e.g., Active Listening, Powerful Questioning, Creating Awareness)",
].join("\n");

/** The seven system templates, in their seeding order. */
export const SYSTEM_TEMPLATES: Template[] = [
  {
    id: "core_summary",
    label: "Universal Summary",
    description: "Extract key points and action items from any content",
    icon: "FileText",
    isSystem: true,
    context: "You are an expert analyst. Analyze the transcript. No hallucinations. Keep links.",
    sections: [
      {
        id: "section-summary-tldr",
        title: "TL;DR",
        instruction: "Write a single, powerful sentence summarizing the core message.",
      },
      {
        id: "section-summary-takeaways",
        title: "Key Takeaways",
        instruction: "Extract the most important points and decisions as bullet points.",
      },
      {
        id: "section-summary-actions",
        title: "Action Items",
        instruction: "List clear tasks (- [ ]) if present. Write 'None' if empty.",
      },
    ],
    lastModified: LOADED_AT,
  },
  {
    id: "core_meeting",
    label: "Meeting Notes",
    description: "Parse meeting conversations into decisions and next steps",
    icon: "Users",
    isSystem: true,
    context: "You are a structured meeting secretary. Parse the conversation.",
    sections: [
      {
        id: "section-meeting-decisions",
        title: "Decisions",
        instruction: "List all binding decisions made.",
      },
      {
        id: "section-meeting-blockers",
        title: "Blockers",
        instruction: "List any obstacles or problems mentioned.",
      },
      {
        id: "section-meeting-next",
        title: "Next Steps",
        instruction: "List action items with assignees.",
      },
    ],
    lastModified: LOADED_AT,
  },
  {
    id: "core_idea",
    label: "Idea Refinement",
    description: "Organize raw thoughts into structured concepts",
    icon: "Lightbulb",
    isSystem: true,
    context: "You are a creative partner. Take the raw, unstructured thoughts and organize them.",
    sections: [
      {
        id: "section-idea-concept",
        title: "The Core Concept",
        instruction: "What is the main idea in one clear paragraph?",
      },
      {
        id: "section-idea-value",
        title: "Potential Value",
        instruction: "Why is this idea good? Who benefits?",
      },
      {
        id: "section-idea-questions",
        title: "Open Questions",
        instruction: "What is missing or needs to be solved?",
      },
    ],
    lastModified: LOADED_AT,
  },
  {
    id: "coach_general_session_note",
    label: "Coaching Session Note",
    description: "Universal post-session note for life, business, career & executive coaching",
    icon: "ClipboardPen",
    isSystem: true,
    context:
      "You are an experienced coaching supervisor. The transcript is either a recorded coaching session or the coach's spoken debrief after a session. Distill it into a clean, professional session note for the coach's client file. Preserve the coach's own language and observations. Capture direct client quotes verbatim when available — they are invaluable for tracking progress. For any section where the transcript provides no relevant information, write 'Not addressed.' instead of guessing.",
    sections: [
      {
        id: "section-coach-general-topic",
        title: "Session Focus & Context",
        instruction:
          "Summarize the primary topic or theme of this session in 1–3 sentences. Note any connection to previous sessions or ongoing coaching goals if mentioned. Format: short paragraph.",
      },
      {
        id: "section-coach-general-insights",
        title: "Key Insights & Breakthroughs",
        instruction:
          "Extract the most significant realizations, shifts in perspective, or breakthroughs from the session. Include direct client quotes in quotation marks where available. Format: bullet list.",
      },
      {
        id: "section-coach-general-goals",
        title: "Goals & Commitments",
        instruction:
          "List specific goals, commitments, or agreements the client made for the period until the next session. Include any accountability measures or milestones discussed. Format: task list (- [ ]).",
      },
      {
        id: "section-coach-general-observations",
        title: "Coach Observations",
        instruction:
          "Capture the coach's professional observations: recurring patterns, resistance or avoidance, shifts in energy or engagement, signs of progress, and hypotheses about underlying dynamics. Include body language or emotional cues if mentioned. Format: bullet list.",
      },
      {
        id: "section-coach-general-client-summary",
        title: "Client Summary",
        instruction:
          "Write a brief summary (2–3 paragraphs) in accessible, non-jargon language suitable for sharing with the client. Cover what was explored, what emerged, and what was agreed upon. Keep the tone warm and encouraging while remaining accurate. Format: paragraphs.",
      },
    ],
    lastModified: LOADED_AT,
  },
  {
    id: "coach_soapier",
    label: "SOAPIER Coaching Note",
    description:
      "Structured clinical-style note adapted for coaching (Subjective, Objective, Assessment, Plan, Interventions, Evaluation, Review)",
    icon: "Stethoscope",
    isSystem: true,
    context:
      "You are a coaching documentation specialist using the SOAPIER framework — a coaching-adapted evolution of the clinical SOAP format that adds Interventions, Evaluation, and Review sections. The transcript is either a recorded coaching session or the coach's spoken debrief. Organize the information into the SOAPIER structure. Stay faithful to what was actually said. For any section where the transcript provides no relevant information, write 'Not addressed.' instead of guessing.",
    sections: [
      {
        id: "section-soapier-subjective",
        title: "Subjective",
        instruction:
          "Document the client's self-reported experience: their stated mood, energy level, or emotional state at the start. Include verbatim quotes that reveal the client's perspective. Note any self-assessments of progress since the last session. Format: bullet list with quotes in quotation marks.",
      },
      {
        id: "section-soapier-objective",
        title: "Objective",
        instruction:
          "Record observable facts and concrete data only — no interpretations. What specific topics were discussed? What exercises or activities were completed? What measurable progress or behavioral changes were reported? Note session logistics (duration, format) if mentioned. Format: bullet list.",
      },
      {
        id: "section-soapier-assessment",
        title: "Assessment",
        instruction:
          "Provide the coach's professional assessment: patterns, themes, or dynamics that emerged. How does this session fit into the broader coaching arc? Note any discrepancies between the client's self-report (Subjective) and observable data (Objective). Format: short paragraphs.",
      },
      {
        id: "section-soapier-plan",
        title: "Plan",
        instruction:
          "Outline concrete next steps: what the client committed to doing before the next session, and what the coach will prepare or follow up on. Include any homework, experiments, or practices agreed upon. Format: task list (- [ ]).",
      },
      {
        id: "section-soapier-interventions",
        title: "Interventions",
        instruction:
          "Document the coaching tools, techniques, and interventions used (e.g., powerful questions, reframing, visualization, scaling questions, role play, somatic exercises, values exploration, wheel of life). For each intervention, briefly note why it was chosen and how the client responded. Format: bullet list, one intervention per bullet.",
      },
      {
        id: "section-soapier-evaluation",
        title: "Evaluation & Review",
        instruction:
          "Assess effectiveness: What worked well? What fell flat or should be approached differently? How is the overall coaching engagement progressing toward its goals? Note any adjustments to the coaching approach for future sessions. Format: bullet list.",
      },
    ],
    lastModified: LOADED_AT,
  },
  {
    id: "coach_grow",
    label: "GROW Session Note",
    description: "Session note based on the GROW coaching model (Goal, Reality, Options, Will)",
    icon: "TrendingUp",
    isSystem: true,
    context:
      "You are a coaching documentation assistant structuring session notes according to the T-GROW model (Topic, Goal, Reality, Options, Will). The transcript is either a recorded coaching session or the coach's spoken debrief. Map the content to the T-GROW structure following the natural coaching flow. For any section where the transcript provides no relevant information, write 'Not addressed.' instead of guessing.",
    sections: [
      {
        id: "section-grow-topic",
        title: "Topic",
        instruction:
          "State the overarching theme or subject the client brought to the session — the 'big picture' area of focus (e.g., career transition, leadership development, work-life balance). Note how it connects to the broader coaching engagement if mentioned. Format: short paragraph.",
      },
      {
        id: "section-grow-goal",
        title: "Goal",
        instruction:
          "Capture the specific desired outcome for this session and/or the longer-term goal. Distinguish between the session goal ('What do you want from today?') and the overall goal if both were discussed. Include any SMART criteria mentioned (Specific, Measurable, Achievable, Relevant, Time-bound). Format: bullet list.",
      },
      {
        id: "section-grow-reality",
        title: "Reality",
        instruction:
          "Document the client's current situation: Where are they relative to their goal? What has been tried? What obstacles exist? What resources or strengths are available? Include scaling scores if used (e.g., 'Client rated confidence at 4/10'). Capture key client quotes in quotation marks. Format: bullet list.",
      },
      {
        id: "section-grow-options",
        title: "Options",
        instruction:
          "List all possibilities, ideas, and alternatives generated during the session — both from the client and the coach. Note which options energized the client most and any that were dismissed with reasoning. Format: numbered list.",
      },
      {
        id: "section-grow-will",
        title: "Will / Way Forward",
        instruction:
          "Document the client's chosen actions and commitment level: What specifically will they do, and by when? Include commitment scaling if mentioned (e.g., '9/10 committed'). Note anticipated obstacles and how they will be handled. Format: task list (- [ ]).",
      },
      {
        id: "section-grow-review",
        title: "Progress Review",
        instruction:
          "Summarize progress since the last session: what has changed, what momentum is being carried forward, and any patterns across sessions. If this is a first session, note the baseline and initial impressions instead. Format: short paragraph.",
      },
    ],
    lastModified: LOADED_AT,
  },
  {
    id: "coach_log_reflection",
    label: "Coaching Log & Reflection",
    description: "ICF/EMCC-compatible session log with structured coach self-reflection",
    icon: "BookOpen",
    isSystem: true,
    context:
      "You are a coaching practice administrator and reflective practice facilitator. Extract two things from the transcript: (1) a structured session log compatible with ICF and EMCC documentation requirements, and (2) a coach self-reflection. The transcript is either a recorded coaching session or the coach's spoken debrief. Extract all factual session data you can find. The reflection sections should capture the coach's honest self-assessment — do not soften or editorialize their observations. For any field or section where the transcript provides no relevant information, write 'Not addressed.' instead of guessing.",
    sections: [
      {
        id: "section-log-session-data",
        title: "Session Log",
        instruction: LOG_SESSION_DATA_INSTRUCTION,
      },
      {
        id: "section-log-session-summary",
        title: "Session Summary",
        instruction:
          "Write a concise factual summary (3–5 sentences) of what happened in the session: the main topic, key turning points, interventions used, and outcomes or commitments made. This should read like a professional log entry suitable for supervision review. Format: single paragraph.",
      },
      {
        id: "section-log-reflection-noticed",
        title: "Reflection: What I Noticed",
        instruction:
          "Capture the coach's observations about their own practice: What stood out? What moments felt significant — either effective or challenging? What did they notice about the coaching relationship, their own reactions, or the client's responses? Format: bullet list.",
      },
      {
        id: "section-log-reflection-different",
        title: "Reflection: What I Would Do Differently",
        instruction:
          "Document what the coach would change: missed opportunities for deeper exploration, questions they wish they had asked, moments where they talked too much or too little, interventions that did not land as intended. Be specific. Format: bullet list.",
      },
      {
        id: "section-log-reflection-progress",
        title: "Reflection: Client Progress & Development Arc",
        instruction:
          "Capture the coach's assessment of the client's overall trajectory: What does this session reveal about the client's growth? Are they moving toward their coaching goals? What themes or patterns are emerging across sessions? What should be explored in upcoming sessions? Format: short paragraph.",
      },
    ],
    lastModified: LOADED_AT,
  },
];
