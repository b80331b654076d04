// Shown (and saved) on the first start, when no script has been saved yet.
export const defaultScript = [
  'Chào mọi người, hôm nay mình sẽ hướng dẫn cách deploy một ứng dụng Docker lên server.',
  'Đầu tiên các bạn mở terminal lên và chạy lệnh build image. Sau khi build xong thì mình push image đó lên registry.',
  'Cuối cùng là chạy container và kiểm tra log xem có lỗi gì không. Cảm ơn mọi người đã theo dõi.',
].join('\n\n');
