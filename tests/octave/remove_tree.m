function remove_tree(dir)
% REMOVE_TREE  Deletes the folder DIR and everything in it, if it exists.
if exist(dir, 'dir') == 7
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
end
