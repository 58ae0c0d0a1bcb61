// A board opened from a copied file, with everything it carries.
export const shot = {
  file: 'memory-travels.png',
  w: 1258,
  h: 802,
  board: [
    ['root', 'Handover', null, 0, 0, { body: 'Everything the next person needs.' }],
    ['a', 'Contacts', 'root', -200, 170, { tags: ['people'] }],
    ['b', 'Open issues', 'root', 200, 170, { status: 'review' }],
  ],
};
