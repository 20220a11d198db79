CREATE TABLE IF NOT EXISTS `audio_files` (
	`id` text PRIMARY KEY NOT NULL,
	`entry_id` text NOT NULL,
	`path` text NOT NULL,
	`created_at` text NOT NULL,
	`duration_sec` real DEFAULT 0 NOT NULL,
	`size_bytes` integer DEFAULT 0 NOT NULL,
	`is_deleted` integer DEFAULT false NOT NULL,
	FOREIGN KEY (`entry_id`) REFERENCES `entries`(`id`) ON UPDATE no action ON DELETE cascade
);
--> statement-breakpoint
CREATE TABLE IF NOT EXISTS `entries` (
	`id` text PRIMARY KEY NOT NULL,
	`title` text NOT NULL,
	`created_at` integer DEFAULT (unixepoch()) NOT NULL,
	`is_favorite` integer DEFAULT false NOT NULL,
	`tags` text DEFAULT '[]' NOT NULL,
	`icon` text DEFAULT 'file-audio' NOT NULL,
	`status` text DEFAULT 'done' NOT NULL,
	`raw_text_cache` text DEFAULT '' NOT NULL,
	`polished_text` text,
	`processing_config` text,
	`updated_at` integer DEFAULT (unixepoch()) NOT NULL
);
--> statement-breakpoint
CREATE TABLE IF NOT EXISTS `settings` (
	`key` text PRIMARY KEY NOT NULL,
	`value` text NOT NULL,
	`updated_at` integer DEFAULT (unixepoch()) NOT NULL
);
--> statement-breakpoint
CREATE TABLE IF NOT EXISTS `marglets` (
	`id` text PRIMARY KEY NOT NULL,
	`entry_id` text NOT NULL,
	`template_id` text NOT NULL,
	`template_label` text NOT NULL,
	`template_icon` text NOT NULL,
	`status` text DEFAULT 'loading' NOT NULL,
	`result` text DEFAULT '' NOT NULL,
	`error` text,
	`preset_id` text,
	`created_at` integer DEFAULT (unixepoch()) NOT NULL,
	FOREIGN KEY (`entry_id`) REFERENCES `entries`(`id`) ON UPDATE no action ON DELETE cascade,
	FOREIGN KEY (`template_id`) REFERENCES `templates`(`id`) ON UPDATE no action ON DELETE cascade
);
--> statement-breakpoint
CREATE TABLE IF NOT EXISTS `templates` (
	`id` text PRIMARY KEY NOT NULL,
	`label` text NOT NULL,
	`description` text,
	`icon` text DEFAULT 'FileText' NOT NULL,
	`is_system` integer DEFAULT false NOT NULL,
	`context` text NOT NULL,
	`sections` text NOT NULL,
	`last_modified` integer DEFAULT (unixepoch()) NOT NULL,
	`created_at` integer DEFAULT (unixepoch()) NOT NULL
);
--> statement-breakpoint
CREATE TABLE IF NOT EXISTS `transcript_segments` (
	`id` text PRIMARY KEY NOT NULL,
	`file_id` text NOT NULL,
	`start` real NOT NULL,
	`end` real NOT NULL,
	`text` text NOT NULL,
	FOREIGN KEY (`file_id`) REFERENCES `audio_files`(`id`) ON UPDATE no action ON DELETE cascade
);
