// SPDX-License-Identifier: GPL-2.0
/*
 * corvane_tools: tells the guest which version of the Corvane Tools is
 * installed, as /sys/kernel/corvane_tools/version (read-only, one line).
 * Kept to what every kernel since 3.10 has (no sysfs_emit).
 * The host side reads it to know what the guest runs; the tools' later
 * drivers hang their attributes beside it.
 */
#include <linux/init.h>
#include <linux/kobject.h>
#include <linux/module.h>
#include <linux/sysfs.h>

#ifndef CORVANE_TOOLS_VERSION
#define CORVANE_TOOLS_VERSION "unknown"
#endif

static struct kobject *corvane_kobj;

static ssize_t version_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%s\n", CORVANE_TOOLS_VERSION);
}

static struct kobj_attribute version_attribute = __ATTR_RO(version);

static struct attribute *corvane_attrs[] = {
	&version_attribute.attr,
	NULL,
};

static const struct attribute_group corvane_group = {
	.attrs = corvane_attrs,
};

static int __init corvane_tools_init(void)
{
	int err;

	corvane_kobj = kobject_create_and_add("corvane_tools", kernel_kobj);
	if (!corvane_kobj)
		return -ENOMEM;
	err = sysfs_create_group(corvane_kobj, &corvane_group);
	if (err)
		kobject_put(corvane_kobj);
	return err;
}

static void __exit corvane_tools_exit(void)
{
	kobject_put(corvane_kobj);
}

module_init(corvane_tools_init);
module_exit(corvane_tools_exit);

MODULE_DESCRIPTION("Corvane Tools: the installed version, through sysfs");
MODULE_AUTHOR("Corvane");
MODULE_LICENSE("GPL");
MODULE_VERSION(CORVANE_TOOLS_VERSION);
